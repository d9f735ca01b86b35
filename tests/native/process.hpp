#pragma once
// Runs a child process for the shell tests: environment additions, stdout/stderr captured.
#include <string>
#include <utility>
#include <vector>

namespace ksv::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or on time-out
  std::string out, err;
};

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          int timeout_seconds = 60);

std::string make_temp_dir(const std::string& prefix);
std::string write_temp_file(const std::string& dir, const std::string& name, const std::string& text);

}  // namespace ksv::test
