// The DOS environment block: "NAME=VALUE\0" entries ended by an empty entry. It is ours, never
// the host's. The active block can be swapped for another (the tool environment of UNPACK)
// and swapped back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Environment {
 public:
  Environment();  // COMSPEC=C:\COMMAND.COM and PATH=C:\ .

  // Edits the installer's own block; an empty value removes the entry.
  void Set(std::string_view name, std::string_view value);
  // The block in force now (the own one unless swapped).
  const std::vector<uint8_t>& Active() const { return *active_; }
  std::vector<uint8_t>& Active() { return *active_; }
  // Points the environment reference at another block (nullptr: back to the own one).
  void Swap(std::vector<uint8_t>* block) { active_ = block ? block : &own_; }
  bool Swapped() const { return active_ != &own_; }
  // Case-sensitive lookup in the active block; found is false when there is no such entry.
  std::string Lookup(std::string_view name, bool* found = nullptr) const;

 private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* active_;
};

// DOS memory blocks (AllocBlock / FreeBlock): paragraphs handed out from a limited pool so the
// refusal paths can be tested.
class Memory {
 public:
  explicit Memory(uint32_t available_bytes = 600 * 1024) : available_bytes_(available_bytes) {}
  void SetAvailable(uint32_t bytes) { available_bytes_ = bytes; }
  // Segment (non-zero) of a block of `paragraphs` * 16 bytes, or 0 when refused.
  uint16_t Allocate(uint32_t paragraphs);
  // 0 on success, -1 for a segment that is not allocated.
  int Free(uint16_t segment);
  uint8_t* Data(uint16_t segment);
  uint32_t Size(uint16_t segment) const;

 private:
  struct Block {
    uint16_t segment;
    std::vector<uint8_t> bytes;
  };
  uint32_t available_bytes_;
  uint32_t used_bytes_ = 0;
  std::vector<Block> blocks_;  // in segment order
};

}  // namespace platform
