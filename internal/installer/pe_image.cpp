#include "internal/installer/pe_image.h"

#include <cstdint>

namespace tavoro::installer {

namespace {

uint32_t read16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t read32(std::string_view b, size_t at) { return read16(b, at) | read16(b, at + 2) << 16; }

constexpr uint32_t kPE32 = 0x10B;
constexpr uint32_t kPE32Plus = 0x20B;
constexpr uint32_t kSubsystemGUI = 2;
constexpr char kSubsystemConsole = 3;

}  // namespace

PatchedImage PatchWindowsPESubsystemToConsole(std::string_view image) {
  PatchedImage unchanged{std::string(image), false};
  if (image.size() < 64 || !image.starts_with("MZ")) return unchanged;
  const size_t pe = read32(image, 0x3C);
  if (image.size() < pe + 120 || image.substr(pe, 4) != std::string_view("PE\0\0", 4)) return unchanged;
  const uint32_t magic = read16(image, pe + 24);
  if (magic != kPE32 && magic != kPE32Plus) return unchanged;
  const size_t rva_count_at = pe + (magic == kPE32 ? 116 : 132);
  if (image.size() < rva_count_at + 4) return unchanged;
  // The certificate table is data directory 4; a signed image must not change.
  if (read32(image, rva_count_at) > 4 && image.size() >= rva_count_at + 44 && read32(image, rva_count_at + 40) != 0) {
    return unchanged;
  }
  const size_t subsystem_at = pe + 92;
  if (read16(image, subsystem_at) != kSubsystemGUI) return unchanged;
  PatchedImage patched{std::string(image), true};
  patched.image[subsystem_at] = kSubsystemConsole;
  patched.image[subsystem_at + 1] = 0;
  return patched;
}

}  // namespace tavoro::installer
