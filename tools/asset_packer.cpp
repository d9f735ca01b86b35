// Build-time packer: compresses every file of a folder with brotli, records the SHA-256
// digests of the scripts (and of each HTML document's inline scripts, which its content security
// policy names), builds a perfect hash over the paths and writes a C++ source that defines the
// program's asset table.
//
// usage: asset_packer <input-folder> <output.cpp> [function-name]
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/js/core/constants.js"
  std::string compressed;
  std::string digest;  // empty unless a script
  std::vector<std::string> inline_digests;  // an HTML document's inline scripts, in order
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli_encode(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source_form(const std::string& input) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_Digest(input.data(), input.size(), md, &md_len, EVP_sha256(), nullptr);
  std::string b64(4 * ((md_len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md,
                                static_cast<int>(md_len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text of every <script> element without a src attribute, as the engine hashes it: the
// parser has turned CR LF and lone CR into LF by then. Plain text search is enough for our own
// documents (no script text holds "</script").
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string text = lower(html);
  std::size_t at = 0;
  while ((at = text.find("<script", at)) != std::string::npos) {
    const std::size_t name_end = at + 7;
    if (name_end >= text.size() || !(std::isspace(static_cast<unsigned char>(text[name_end])) || text[name_end] == '>')) {
      at = name_end;
      continue;
    }
    const std::size_t open_end = text.find('>', name_end);
    if (open_end == std::string::npos) break;
    const std::size_t close = text.find("</script", open_end);
    if (close == std::string::npos) break;
    const std::string attributes = text.substr(name_end, open_end - name_end);
    bool has_src = false;
    for (std::size_t p = attributes.find("src"); p != std::string::npos; p = attributes.find("src", p + 1)) {
      const bool starts = p == 0 || std::isspace(static_cast<unsigned char>(attributes[p - 1]));
      std::size_t q = p + 3;
      while (q < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[q]))) ++q;
      if (starts && (q == attributes.size() || attributes[q] == '=' || attributes[q] == '/')) has_src = true;
    }
    if (!has_src) {
      std::string body;
      const std::string raw = html.substr(open_end + 1, close - open_end - 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          body += '\n';
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
          body += raw[i];
        }
      }
      out.push_back(std::move(body));
    }
    at = close + 8;
  }
  return out;
}

bool is_hidden(const fs::path& rel) {
  return std::any_of(rel.begin(), rel.end(),
                     [](const fs::path& part) { return part.string().starts_with('.'); });
}

struct PerfectHash {
  std::vector<std::uint32_t> displacements;
  std::vector<std::uint32_t> slots;
};

PerfectHash build_perfect_hash(const std::vector<File>& files) {
  const std::size_t n = files.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, n / 2 + 1);
  const std::size_t slot_count = std::max<std::size_t>(1, n + n / 4 + 1);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    buckets[ksv::assets::asset_hash(files[i].path, 0) % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash ph;
  ph.displacements.assign(bucket_count, 0);
  ph.slots.assign(slot_count, UINT32_MAX);
  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    for (std::uint32_t d = 0;; ++d) {
      if (d == UINT32_MAX) throw std::runtime_error("no perfect hash found");
      taken.clear();
      bool ok = true;
      for (std::uint32_t i : buckets[b]) {
        const std::size_t s = ksv::assets::asset_hash(files[i].path, d + 1ULL) % slot_count;
        if (ph.slots[s] != UINT32_MAX || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) ph.slots[taken[k]] = buckets[b][k];
      ph.displacements[b] = d;
      break;
    }
  }
  return ph;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: asset_packer <input-folder> <output.cpp> [function-name]\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const std::string function = argc == 4 ? argv[3] : "generated_asset_table";
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), root);
      if (is_hidden(rel)) continue;
      File f;
      f.path = "/" + rel.generic_string();
      const std::string bytes = read_file(entry.path());
      f.compressed = brotli_encode(bytes);
      if (f.path.ends_with(".js")) f.digest = sha256_source_form(bytes);
      if (f.path.ends_with(".html")) {
        for (const std::string& script : inline_scripts(bytes)) f.inline_digests.push_back(sha256_source_form(script));
      }
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    const PerfectHash ph = build_perfect_hash(files);

    std::ostringstream out;
    out << "// Generated by asset_packer; do not edit.\n#include \"context/asset_table.hpp\"\n\nnamespace ksv::assets { AssetTableData " << function << "(); }\n\n"
           "namespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "alignas(16) const std::uint8_t body" << i << "[] = {";
      const std::string& c = files[i].compressed;
      for (std::size_t k = 0; k < c.size(); ++k) {
        if (k % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(c[k])) << ',';
      }
      out << "};\n";
      if (!files[i].inline_digests.empty()) {
        out << "const std::string_view inline" << i << "[] = {\n";
        for (const std::string& d : files[i].inline_digests) out << "  " << cpp_string(d) << ",\n";
        out << "};\n";
      }
    }
    out << "const ksv::assets::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "  {" << cpp_string(files[i].path) << ", {body" << i << ", sizeof body" << i << "}";
      if (!files[i].inline_digests.empty()) out << ", {inline" << i << ", " << files[i].inline_digests.size() << "}";
      out << "},\n";
    }
    out << "};\nconst std::uint32_t displacements[] = {";
    for (auto d : ph.displacements) out << d << ',';
    out << "};\nconst std::uint32_t slots[] = {";
    for (auto s : ph.slots) out << s << "U,";
    out << "};\nconst std::string_view digests[] = {\n";
    std::size_t digest_count = 0;
    for (const File& f : files) {
      if (f.digest.empty()) continue;
      out << "  " << cpp_string(f.digest) << ",\n";
      ++digest_count;
    }
    if (digest_count == 0) out << "  \"\",\n";
    out << "};\n}  // namespace\n\n"
           "ksv::assets::AssetTableData ksv::assets::" << function << "() {\n"
           "  return {entries, displacements, slots, std::span<const std::string_view>(digests, "
        << digest_count << ")};\n}\n";

    const std::string text = out.str();
    // Leave an unchanged output untouched so the program is not relinked for nothing.
    if (fs::exists(argv[2]) && read_file(argv[2]) == text) return 0;
    std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "asset_packer: " << e.what() << "\n";
    return 1;
  }
}
