#include "verify/sha256.h"

#include <openssl/evp.h>

#include <cstdio>

namespace pelkor {
namespace {

constexpr std::string_view kSealKey = "sha256: ";
constexpr std::size_t kDigestDigits = 64;

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::add(std::span<const uint8_t> bytes) {
  EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest, &length);
  std::string text;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string sha256Hex(std::string_view text) {
  Sha256 sha;
  sha.add(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return sha.hex();
}

std::string sealText(std::string_view text) {
  return std::string(kSealKey) + sha256Hex(text) + "\n";
}

bool sealHolds(std::string_view text) {
  const std::size_t sealBytes = kSealKey.size() + kDigestDigits + 1;
  if (text.size() < sealBytes) return false;
  const std::string_view body = text.substr(0, text.size() - sealBytes);
  if (!body.empty() && body.back() != '\n') return false;
  return text.substr(body.size()) == sealText(body);
}

}  // namespace pelkor
