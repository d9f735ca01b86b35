#include <cstring>

#include "lib/shell.hpp"

int main(int argc, char** argv) {
  ksv::shell::RunOptions options;
#ifdef KSV_ENABLE_AUTOMATION
  // Test builds only: WebKitWebDriver starts the program with this one argument.
  options.framework.automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;
#else
  (void)argc;
  (void)argv;
#endif
  return ksv::shell::run(options);
}
