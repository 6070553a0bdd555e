#include "LibrarySnapshot.h"

#include <elf.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Library.h"

namespace tarvesk::host::sweep {

namespace {

template <typename T>
bool ReadAt(const std::string& bytes, std::size_t offset, T& value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

std::size_t Aligned4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::string BuildId(const std::string& bytes) {
  Elf64_Ehdr header{};
  if (!ReadAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return "";
  }
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!ReadAt(bytes, header.e_phoff + i * header.e_phentsize, segment) || segment.p_type != PT_NOTE) continue;
    std::size_t at = segment.p_offset;
    const std::size_t end = std::min<std::size_t>(bytes.size(), segment.p_offset + segment.p_filesz);
    Elf64_Nhdr note{};
    while (at + sizeof note <= end && ReadAt(bytes, at, note)) {
      const std::size_t name = at + sizeof note;
      const std::size_t desc = name + Aligned4(note.n_namesz);
      if (desc + note.n_descsz > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && bytes.compare(name, 4, std::string("GNU\0", 4)) == 0) {
        std::string hex;
        for (std::size_t k = 0; k < note.n_descsz; ++k) {
          hex += fmt::format("{:02x}", static_cast<unsigned char>(bytes[desc + k]));
        }
        return hex;
      }
      at = desc + Aligned4(note.n_descsz);
    }
  }
  return "";
}

LibrarySnapshot::LibrarySnapshot(const std::string& path) {
  CheckLibraryFile(path);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw LibraryError("cannot read the task library " + path);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string named = ec ? path : absolute.lexically_normal().string();
  identity_["path"] = named;
  identity_["size"] = bytes.size();
  const std::string id = BuildId(bytes);
  identity_["build_id"] = id.empty() ? Json(nullptr) : Json(id);
  // A library that finds its own dependencies beside itself ($ORIGIN in
  // its search path) cannot be loaded from a copy held nowhere on disk:
  // such a library is loaded by its path, as read above.
  if (bytes.find("$ORIGIN") != std::string::npos) {
    loadPath_ = named;
    return;
  }
  fd_ = memfd_create("task-library", 0);
  if (fd_ < 0) throw LibraryError(fmt::format("cannot hold a copy of the task library: {}", std::strerror(errno)));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd_);
      throw LibraryError(fmt::format("cannot hold a copy of the task library: {}", std::strerror(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
  loadPath_ = fmt::format("/proc/self/fd/{}", fd_);
}

LibrarySnapshot::~LibrarySnapshot() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tarvesk::host::sweep
