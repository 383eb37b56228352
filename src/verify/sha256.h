#pragma once
// SHA-256 through OpenSSL's EVP interface: of a file's bytes for the log, and
// the seal that ends a log, which --check-log recomputes.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pelkor {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::span<const uint8_t> bytes);
  // 64 lower-case hexadecimal digits, as sha256sum prints them; call once.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256Hex(std::string_view text);

// A log's last line: "sha256: " and the digest of every byte before it.
std::string sealText(std::string_view text);
// Whether `text` ends in a seal line that holds for what stands before it.
bool sealHolds(std::string_view text);

}  // namespace pelkor
