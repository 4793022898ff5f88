// PSF readers. PSF1: 4-byte header (36h 04h, mode, bytes per glyph), 256 or 512 glyphs 8 pixels
// wide, then per glyph little-endian 16-bit code points ended by FFFFh (FFFEh starts the
// character sequences, which we skip). PSF2: 32-byte header (magic, version, header size,
// flags, glyph count, bytes per glyph, height, width), then per glyph UTF-8 ended by FFh (FEh
// starts the sequences).
#include "platform/console_font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef FILRUN_HAVE_PNG
#include <zlib.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/cp437.h"

namespace platform {

namespace {

// Far above any console font; a larger file or gzip stream is not one.
constexpr size_t kMaxFontBytes = 4 << 20;

// Reads four bytes, lowest first: 72 B5 4A 86 gives 0x864AB572. Each goes through uint8_t because
// a plain char may be signed and would spread its sign over the higher bits. The caller makes sure
// that pos + 4 lies within the bytes.
uint32_t U32(std::string_view bytes, size_t pos) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 3])) << 24;
}

// Where the parts of either format lie, in bytes from the start of the font, so that the table
// readers and the glyph copy need not know the header. The table follows the glyphs directly: a
// PSF1 font of 256 glyphs has it at 4 + 256 * 16 = 4100.
struct PsfLayout {
  size_t glyph_offset = 0;
  size_t glyph_count = 0;
  size_t glyph_bytes = 0;
  size_t table_offset = 0;
};

// Which glyph shows each character, from the Unicode table; the first glyph wins.
using CharacterGlyphs = std::unordered_map<char32_t, size_t>;

// Walks the entries in glyph order, as an entry carries no glyph number of its own. The bytes 41
// 00 FF FF file the current glyph under U+0041 and end its entry. False when the bytes run out
// before the last glyph's end mark.
bool ReadPsf1Table(std::string_view bytes, const PsfLayout& layout, CharacterGlyphs& glyphs) {
  size_t pos = layout.table_offset;
  for (size_t glyph = 0; glyph < layout.glyph_count; ++glyph) {
    bool in_sequence = false;
    for (;;) {
      if (pos + 2 > bytes.size()) return false;
      const auto code = static_cast<char32_t>(static_cast<uint8_t>(bytes[pos]) |
                                              static_cast<uint8_t>(bytes[pos + 1]) << 8);
      pos += 2;
      if (code == 0xFFFF) break;
      if (code == 0xFFFE) in_sequence = true;
      // emplace leaves an existing key alone, so a later glyph for the same character changes
      // nothing. Once a sequence has begun, the rest of the entry is read but not filed, since its
      // code points stand for combinations.
      if (!in_sequence) glyphs.emplace(code, glyph);
    }
  }
  return true;
}

// The same walk as for PSF1, but code points vary in length, so DecodeUtf8 moves the position.
// False on malformed UTF-8 as well as on a missing end mark.
bool ReadPsf2Table(std::string_view bytes, const PsfLayout& layout, CharacterGlyphs& glyphs) {
  size_t pos = layout.table_offset;
  for (size_t glyph = 0; glyph < layout.glyph_count; ++glyph) {
    bool in_sequence = false;
    for (;;) {
      if (pos >= bytes.size()) return false;
      const auto byte = static_cast<uint8_t>(bytes[pos]);
      // FFh and FEh occur nowhere in UTF-8, so both marks are recognised before decoding;
      // DecodeUtf8 would refuse them as malformed.
      if (byte == 0xFF) {
        ++pos;
        break;
      }
      if (byte == 0xFE) {
        in_sequence = true;
        ++pos;
        continue;
      }
      char32_t code = 0;
      if (!DecodeUtf8(bytes, pos, code)) return false;
      if (!in_sequence) glyphs.emplace(code, glyph);
    }
  }
  return true;
}

#ifdef FILRUN_HAVE_PNG
bool Gunzip(const std::string& packed, std::string& out) {
  z_stream stream{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer instead
  // of its own format.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  char chunk[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    // avail_out is what inflate left unused of the chunk, so the difference is what it wrote in
    // this pass.
    out.append(chunk, sizeof chunk - stream.avail_out);
    // Checked after every chunk, so a small file that unpacks to something huge is given up soon
    // after the limit. The error code ends the loop and makes the function return false, even when
    // the stream had just ended.
    if (out.size() > kMaxFontBytes) result = Z_MEM_ERROR;
    // Input used up while the chunk still has room means that the stream stops before its end
    // mark. A full chunk proves nothing, as zlib may hold more output, so then another pass
    // follows.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) result = Z_DATA_ERROR;
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}
#else
// Screenshots are left out of this build, and zlib with them.
bool Gunzip(const std::string&, std::string&) {
  return false;
}
#endif

}  // namespace

// Recognises the format by its magic number, checks the header, reads the Unicode table and only
// then copies glyphs.
bool ParseConsoleFont(std::string_view bytes, ConsoleFont& font, std::string& error) {
  PsfLayout layout;
  bool psf2 = false;
  if (bytes.size() >= 4 && static_cast<uint8_t>(bytes[0]) == 0x36 &&
      static_cast<uint8_t>(bytes[1]) == 0x04) {
    const auto mode = static_cast<uint8_t>(bytes[2]);
    layout.glyph_bytes = static_cast<uint8_t>(bytes[3]);
    if (layout.glyph_bytes != kGlyphHeight) {
      error = "its glyphs are not 8 x 16 pixels";
      return false;
    }
    // Either of the two bits announces a table. Without one there is no telling which character a
    // glyph shows.
    if ((mode & 0x06) == 0) {
      error = "it has no Unicode table";
      return false;
    }
    layout.glyph_offset = 4;
    layout.glyph_count = (mode & 0x01) != 0 ? 512 : 256;
  } else if (bytes.size() >= 32 && U32(bytes, 0) == 0x864AB572) {
    psf2 = true;
    const uint32_t header_size = U32(bytes, 8);
    const uint32_t flags = U32(bytes, 12);
    const uint32_t count = U32(bytes, 16);
    const uint32_t glyph_bytes = U32(bytes, 20);
    if (U32(bytes, 24) != kGlyphHeight || U32(bytes, 28) != kGlyphWidth ||
        glyph_bytes != kGlyphHeight) {
      error = "its glyphs are not 8 x 16 pixels";
      return false;
    }
    if ((flags & 1) == 0) {
      error = "it has no Unicode table";
      return false;
    }
    // Each glyph takes 16 bytes, so a count above the size of the font cannot be true; it is
    // refused before it enters the multiplication below.
    if (header_size < 32 || header_size > bytes.size() || count > bytes.size()) {
      error = "it is cut short";
      return false;
    }
    layout.glyph_offset = header_size;
    layout.glyph_count = count;
    layout.glyph_bytes = glyph_bytes;
  } else {
    error = "it is not a PSF console font";
    return false;
  }
  // Once this offset is known to lie within the bytes, so does every glyph, and the copy below
  // needs no bounds check of its own.
  layout.table_offset = layout.glyph_offset + layout.glyph_count * layout.glyph_bytes;
  CharacterGlyphs glyphs;
  if (layout.table_offset > bytes.size() ||
      !(psf2 ? ReadPsf2Table(bytes, layout, glyphs) : ReadPsf1Table(bytes, layout, glyphs))) {
    error = "it is cut short";
    return false;
  }
  // The caller's font is untouched up to here, so a failed parse leaves it as it was.
  font = ConsoleFont{};
  // Byte 0 is left out and stays blank, so `mapped` can reach 255 at most.
  for (int byte = 1; byte < 256; ++byte) {
    // The byte's own character, and for the control codes the character a console font
    // files their pictures under.
    auto found = glyphs.find(Cp437ToUnicode(static_cast<uint8_t>(byte)));
    if (found == glyphs.end()) {
      // The fonts file the two pointers under the triangles of the same shape.
      if (byte == 0x10) found = glyphs.find(U'\u25B6');
      if (byte == 0x11) found = glyphs.find(U'\u25C0');
      if (found == glyphs.end()) continue;
    }
    // Glyph 65 of a PSF1 font starts at 4 + 65 * 16 = 1044.
    const size_t start = layout.glyph_offset + found->second * layout.glyph_bytes;
    for (int line = 0; line < kGlyphHeight; ++line) {
      font.glyphs[byte][line] = static_cast<uint8_t>(bytes[start + line]);
    }
    font.has[byte] = true;
    ++font.mapped;
  }
  return true;
}

bool LoadConsoleFont(const std::string& host_path, ConsoleFont& font, std::string& error) {
  // Not blocking: a FIFO named as the font is refused below instead of waiting for a writer.
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot read font " + host_path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  std::string why;
  // Asks about the open descriptor, not the path, so the file that is checked is the one that is
  // read, even if the name is given to another file meanwhile.
  if (fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxFontBytes) {
    why = "larger than any console font (" + std::to_string(info.st_size) + " bytes)";
  }
  if (!why.empty()) {
    close(fd);
    error = "cannot read font " + host_path + ": " + why;
    return false;
  }
  std::string raw;
  char chunk[16384];
  ssize_t n = 0;
  // The size is watched here too, because a file can grow after fstat has reported it.
  while ((n = read(fd, chunk, sizeof chunk)) > 0 && raw.size() <= kMaxFontBytes) {
    raw.append(chunk, static_cast<size_t>(n));
  }
  // close may overwrite errno, so the reason of a failed read is kept first.
  const int read_errno = errno;
  close(fd);
  if (n < 0) {
    error = "cannot read font " + host_path + ": " + std::strerror(read_errno);
    return false;
  }
  std::string bytes;
  // 1F 8B opens every gzip file; the contents decide, not the file's name.
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0x1F &&
      static_cast<uint8_t>(raw[1]) == 0x8B) {
    if (!Gunzip(raw, bytes)) {
      error = "font " + host_path + " is a broken gzip file";
      return false;
    }
  } else {
    bytes = std::move(raw);
  }
  if (!ParseConsoleFont(bytes, font, why)) {
    error = "font " + host_path + " cannot be used: " + why;
    return false;
  }
  return true;
}

// Glyphs that `font` already has are kept, so with several fonts the order of the calls decides
// whose drawing is used.
void FillMissingGlyphs(ConsoleFont& font, const ConsoleFont& other) {
  for (int byte = 1; byte < 256; ++byte) {
    if (font.has[byte] || !other.has[byte]) continue;
    font.glyphs[byte] = other.glyphs[byte];
    font.has[byte] = true;
    ++font.mapped;
  }
}

std::vector<std::string> DefaultConsoleFonts() {
  // console-setup-linux's fonts of the VGA's own design.
  const std::string dir = "/usr/share/consolefonts/";
  return {dir + "FullGreek-VGA16.psf.gz", dir + "Uni2-VGA16.psf.gz", dir + "Lat15-VGA16.psf.gz",
          dir + "Uni1-VGA16.psf.gz"};
}

bool LoadDefaultConsoleFont(ConsoleFont& font, std::string& error) {
  bool loaded = false;
  for (const std::string& path : DefaultConsoleFonts()) {
    // A fresh font for each path, so nothing of one file carries over into the next.
    ConsoleFont other;
    std::string ignored;
    // A missing or unusable file is passed over silently; it matters only when none of them loads.
    if (!LoadConsoleFont(path, other, ignored)) continue;
    if (loaded) {
      FillMissingGlyphs(font, other);
    } else {
      // The first font that loads replaces the caller's whole font, glyphs it held before
      // included; later ones only fill gaps. If none loads, the caller's font stays unchanged.
      font = other;
      loaded = true;
    }
  }
  if (loaded) return true;
  error =
      "no 8 x 16 console font found in /usr/share/consolefonts (install the Debian package "
      "console-setup-linux, or name a PSF font with --font)";
  return false;
}

}  // namespace platform
