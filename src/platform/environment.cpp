// The DOS environment block ("NAME=VALUE\0" ... "\0") and the pool of DOS memory blocks. Both
// are the virtual PC's own: nothing from the host's environment or memory is seen here.
#include "platform/environment.h"

#include <algorithm>

namespace platform {

namespace {

constexpr uint32_t kFirstArena = 0x1000;  // the arena header of the lowest block

void AppendEntry(std::vector<uint8_t>& block, std::string_view name, std::string_view value) {
  block.insert(block.end(), name.begin(), name.end());
  block.push_back('=');
  block.insert(block.end(), value.begin(), value.end());
  block.push_back(0);
}

// Calls f(entry_start, entry_length) for every entry up to the empty one (or the end).
template <typename F>
void ForEachEntry(const std::vector<uint8_t>& block, F&& f) {
  size_t pos = 0;
  while (pos < block.size() && block[pos] != 0) {
    size_t end = pos;
    while (end < block.size() && block[end] != 0) ++end;
    if (!f(pos, end - pos)) return;
    pos = end + 1;
  }
}

bool EntryHasName(const std::vector<uint8_t>& block, size_t start, size_t length,
                  std::string_view name) {
  if (length <= name.size() || block[start + name.size()] != '=') return false;
  return std::equal(name.begin(), name.end(), block.begin() + static_cast<long>(start));
}

}  // namespace

Environment::Environment() : active_(&own_) {
  AppendEntry(own_, "COMSPEC", "C:\\COMMAND.COM");
  AppendEntry(own_, "PATH", "C:\\");
  own_.push_back(0);
}

void Environment::Set(std::string_view name, std::string_view value) {
  std::vector<uint8_t> rebuilt;
  ForEachEntry(own_, [&](size_t start, size_t length) {
    if (!EntryHasName(own_, start, length, name)) {
      rebuilt.insert(rebuilt.end(), own_.begin() + static_cast<long>(start),
                     own_.begin() + static_cast<long>(start + length));
      rebuilt.push_back(0);
    }
    return true;
  });
  if (!value.empty()) AppendEntry(rebuilt, name, value);
  rebuilt.push_back(0);
  own_ = std::move(rebuilt);
}

std::string Environment::Lookup(std::string_view name, bool* found) const {
  std::string value;
  bool hit = false;
  const std::vector<uint8_t>& block = *active_;
  ForEachEntry(block, [&](size_t start, size_t length) {
    if (!EntryHasName(block, start, length, name)) return true;
    value.assign(block.begin() + static_cast<long>(start + name.size() + 1),
                 block.begin() + static_cast<long>(start + length));
    hit = true;
    return false;
  });
  if (found) *found = hit;
  return value;
}

uint16_t Memory::Allocate(uint32_t paragraphs) {
  if (paragraphs == 0 || paragraphs > 0xFFFF) return 0;
  uint32_t bytes = paragraphs * 16;
  if (bytes > available_bytes_ || used_bytes_ > available_bytes_ - bytes) return 0;
  // Each block lies one paragraph above its arena header, as in DOS; it takes the first gap
  // that holds both, so a freed block makes room again. Out of address space: refused.
  uint32_t header = kFirstArena;
  auto next = blocks_.begin();
  for (; next != blocks_.end(); ++next) {
    if (next->segment - 1u - header >= paragraphs + 1) break;
    header = next->segment + static_cast<uint32_t>(next->bytes.size() / 16);
  }
  if (header + paragraphs + 1 > 0xFFFF) return 0;
  auto segment = static_cast<uint16_t>(header + 1);
  blocks_.insert(next, Block{segment, std::vector<uint8_t>(bytes)});
  used_bytes_ += bytes;
  return segment;
}

int Memory::Free(uint16_t segment) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [segment](const Block& b) { return b.segment == segment; });
  if (it == blocks_.end()) return -1;
  used_bytes_ -= static_cast<uint32_t>(it->bytes.size());
  blocks_.erase(it);
  return 0;
}

uint8_t* Memory::Data(uint16_t segment) {
  for (Block& b : blocks_) {
    if (b.segment == segment) return b.bytes.data();
  }
  return nullptr;
}

uint32_t Memory::Size(uint16_t segment) const {
  for (const Block& b : blocks_) {
    if (b.segment == segment) return static_cast<uint32_t>(b.bytes.size());
  }
  return 0;
}

}  // namespace platform
