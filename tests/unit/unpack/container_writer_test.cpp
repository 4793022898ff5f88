// The container writer and walker against each other in memory: volumes of a given size hold
// every entry back byte for byte, no volume is larger, and the tree rules name and order what
// is packed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "unpack/archive/implode.h"
#include "unpack/container_walk.h"
#include "unpack/container_writer.h"
#include "unpack/pack_tree.h"

namespace pc = unpack::container;
namespace pt = unpack::pack_tree;

namespace {

// Keeps each volume as its own byte vector, in the order of the Open calls, so a test can measure
// the sizes and hand the whole set to WalkVolumes.
class MemoryVolumes : public pc::VolumeSink {
 public:
  bool Open(int volume) override {
    volumes.emplace_back();
    // Volumes count from one. The new vector is added first, so the size equals the expected
    // number, and a skipped or repeated volume number makes Open fail.
    return volume == static_cast<int>(volumes.size());
  }
  bool Write(const uint8_t* bytes, size_t count) override {
    // Bytes go to the volume opened last, so Open must come before any Write: back() on an empty
    // vector is undefined.
    volumes.back().insert(volumes.back().end(), bytes, bytes + count);
    return true;
  }
  bool Close() override { return true; }
  std::vector<std::vector<uint8_t>> volumes;
};

// What one walk gave back. The two vectors run in parallel: paths[i] belongs to contents[i].
struct Read {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  pc::WalkResult result;
};

// Walks the volumes as filpack does, each header checked against the first.
Read WalkVolumes(const std::vector<std::vector<uint8_t>>& volumes) {
  Read read;
  // `volume` is a zero-based index, while volume numbers start at one. Reading starts past the
  // header, which is copied and checked separately.
  size_t volume = 0, at = pc::kHeaderBytes;
  pc::Header first;
  std::memcpy(first.data(), volumes[0].data(), first.size());
  EXPECT_TRUE(pc::HeaderValid(first, 1));
  pc::EntryExpander expander;
  pc::Walker walker;
  expander.Attach(walker);
  // Runs at the end of each entry. The path and content are recorded before the verdict is
  // returned, so a damaged entry still shows up in the result for the test to compare.
  walker.on_end = [&](pc::WalkEntry& e) {
    std::string content;
    const bool ok = expander.Finish(e.data, [&](const uint8_t* bytes, size_t count) {
      content.append(reinterpret_cast<const char*>(bytes), count);
      return true;
    });
    read.paths.push_back(e.path);
    read.contents.push_back(content);
    // The checksum is taken after Finish, over the expanded bytes, and must match the one stored
    // with the entry.
    return ok && expander.crc() == e.data.crc;
  };
  // An empty string lets the walk go on; any other is the reason it stops. The index and offset
  // changed here are the ones the read callback uses, so the next read comes from the new volume,
  // just past its header.
  walker.next_volume = [&]() -> std::string {
    if (++volume >= volumes.size()) return "no volume";
    pc::Header next;
    std::memcpy(next.data(), volumes[volume].data(), next.size());
    at = pc::kHeaderBytes;
    return pc::Continues(first, next, static_cast<int>(volume) + 1) ? "" : "not of the set";
  };
  read.result = pc::Walk(
      [&](uint8_t* buffer, size_t count) -> long {
        const std::vector<uint8_t>& v = volumes[volume];
        // A read never crosses into the next volume: it gives what is left in this one, and 0 at
        // its end.
        const size_t n = std::min(count, v.size() - at);
        if (n > 0) std::memcpy(buffer, v.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      walker);
  return read;
}

TEST(ContainerWriter, VolumesOfAnySizeHoldEveryEntry) {
  std::string text;
  // The text is 2590 bytes (10 lines of 7, 90 of 8, 200 of 9), so stored in volumes of 64 bytes it
  // must span more than 40.
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"README.TXT", text}, {"EMPTY.TXT", ""}, {"ONE.BIN", "x"}};
  // The first volume's size, and the others' (a first diskette that holds other files too).
  const std::vector<std::pair<uint64_t, uint64_t>> sizes = {{0, 0},       {64, 64},    {100, 100},
                                                            {4096, 4096}, {100, 4096}, {1000, 64}};
  for (const auto& [first_size, later_size] : sizes) {
    for (const bool compress : {false, true}) {
      MemoryVolumes sink;
      pc::Writer writer(sink, first_size, later_size, 0x12345678);
      ASSERT_TRUE(writer.Start());
      // Set once, before the entries; all three files must come back with this prefix.
      ASSERT_TRUE(writer.Directory("SUB\\"));
      for (const auto& [name, content] : files) {
        const std::vector<uint8_t> bytes(content.begin(), content.end());
        std::vector<uint8_t> stream;
        size_t at = 0;
        // The stream is made in both passes, stored and compressed; `compress` only matters in
        // MakeEntry below.
        ASSERT_EQ(archive::Implode(
                      [&](uint8_t* buffer, size_t count) -> long {
                        const size_t n = std::min(count, bytes.size() - at);
                        if (n > 0) std::memcpy(buffer, bytes.data() + at, n);
                        at += n;
                        return static_cast<long>(n);
                      },
                      [&](const uint8_t* b, size_t count) {
                        stream.insert(stream.end(), b, b + count);
                        return true;
                      },
                      {}),
                  archive::kOk);
        const pc::PackedEntry entry = pc::MakeEntry(bytes, std::move(stream), compress);
        // The body follows the method recorded in the entry, not the `compress` flag, so that the
        // header and the data written always agree.
        const std::vector<uint8_t>& body = entry.data.method == 1 ? entry.body : bytes;
        ASSERT_TRUE(writer.Entry(name, entry.data, body.data(), body.size()));
      }
      ASSERT_TRUE(writer.Finish());
      EXPECT_EQ(writer.volumes(), static_cast<int>(sink.volumes.size()));
      // Each volume within its size, and each but the last filled but for less than a record.
      for (size_t i = 0; first_size > 0 && i < sink.volumes.size(); ++i) {
        const uint64_t limit = i == 0 ? first_size : later_size;
        EXPECT_LE(sink.volumes[i].size(), limit) << first_size << " " << later_size << " " << i;
        if (i + 1 < sink.volumes.size()) {
          // With a limit of 100, a volume that is not the last must hold at least 72 bytes.
          EXPECT_GE(sink.volumes[i].size() + 28, limit) << first_size << " " << later_size;
        }
      }
      const Read read = WalkVolumes(sink.volumes);
      EXPECT_EQ(read.result.error, "") << first_size << " " << later_size << " " << compress;
      EXPECT_EQ(read.result.bad_entries, 0);
      ASSERT_EQ(read.paths.size(), files.size());
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(read.paths[i], "SUB\\" + files[i].first);
        EXPECT_EQ(read.contents[i], files[i].second);
      }
    }
  }
}

TEST(ContainerWriter, RefusesAVolumeNumberPastOneByte) {
  MemoryVolumes sink;
  pc::Writer writer(sink, pc::kSmallestVolumeBytes, 1);
  ASSERT_TRUE(writer.Start());
  const std::vector<uint8_t> body(255 * 64, 'x');
  // The checksum stays at its default, as nothing walks these volumes back.
  pc::EntryData data;
  EXPECT_FALSE(writer.Entry("BIG.BIN", data, body.data(), body.size()));
  EXPECT_EQ(writer.error(), "more than 255 volumes");
  // The sink grows as soon as Open is called, so a count of 255 shows that a 256th volume was
  // never asked for.
  EXPECT_EQ(sink.volumes.size(), 255u);
}

TEST(EntryExpander, AnEntryWithoutDataBlocks) {
  pc::EntryExpander expander;
  pc::EntryData data;
  size_t bytes_out = 0;
  const auto out = [&](const uint8_t*, size_t count) {
    bytes_out += count;
    return true;
  };
  data.method = 1;  // a compressed entry needs at least its stream's header
  EXPECT_FALSE(expander.Finish(data, out));
  EXPECT_FALSE(expander.error().empty());
  // Clears the failure above before the expander is used again.
  expander.Reset();
  data.method = 0;  // a stored one is an empty file
  EXPECT_TRUE(expander.Finish(data, out));
  // The CRC-32 of no bytes is 0.
  EXPECT_EQ(expander.crc(), 0u);
  // The count runs over both calls, so the failed one must not have put out anything either.
  EXPECT_EQ(bytes_out, 0u);
}

// A host tree given as "path" -> kind, its directories' entries found by prefix.
class FakeTree : public pt::HostTree {
 public:
  explicit FakeTree(std::map<std::string, pt::Kind> items) : items_(std::move(items)) {}
  bool KindOf(const std::string& path, pt::Kind& kind, std::string& error) override {
    const auto it = items_.find(path);
    if (it == items_.end()) {
      error = path + ": missing";
      return false;
    }
    kind = it->second;
    return true;
  }
  bool List(const std::string& dir, std::vector<pt::HostItem>& out, std::string&) override {
    for (const auto& [path, kind] : items_) {
      // Only direct children count: for "t", "t/SUB" is listed, but "t/SUB/X" has a further slash
      // after the prefix and is left out.
      if (path.starts_with(dir + "/") && path.find('/', dir.size() + 1) == std::string::npos)
        out.push_back({path.substr(dir.size() + 1), kind});
    }
    // The map iterates in sorted order, which would hide a missing sort in Collect.
    std::reverse(out.begin(), out.end());  // the host's order is no order
    return true;
  }

 private:
  std::map<std::string, pt::Kind> items_;
};

constexpr pt::Kind kF = pt::Kind::kFile;
constexpr pt::Kind kD = pt::Kind::kDirectory;

// "DOS path: name name ..." per directory, in the order written.
std::string Describe(const std::vector<pt::Directory>& tree) {
  // Files at the top have an empty DOS path, so their line starts with the bare colon.
  std::string out;
  for (const pt::Directory& d : tree) {
    out += d.dos_path + ":";
    for (const pt::File& f : d.files) out += " " + f.dos_name;
    out += "\n";
  }
  return out;
}

TEST(PackTree, NamesAndOrder) {
  struct Case {
    // Only what is looked up needs an entry: "a/X.TXT" can be named as a path without "a" being
    // there.
    std::map<std::string, pt::Kind> host;
    std::vector<std::string> paths;
    bool mangle;
    // A name clash between two of the given paths counts as a usage error; one inside a single
    // directory does not.
    std::string want;  // the tree, or the failure's message and "usage" when a usage error
  } cases[] = {
      {{{"t", kD}, {"t/b.txt", kF}, {"t/A.TXT", kF}, {"t/SUB", kD}, {"t/SUB/X", kF}, {"f", kF}},
       {"f", "t"},
       false,
       ": F A.TXT B.TXT\nSUB\\: X\n"},
      {{{"t", kD}, {"t/longer-name.text", kF}}, {"t"}, true, ": LONGER~1.TEX\n"},
      {{{"t", kD}, {"t/longer-name.text", kF}},
       {"t"},
       false,
       "t/longer-name.text: not a valid DOS 8.3 name (--mangle gives it a short one)"},
      {{{"t", kD}, {"t/a.txt", kF}, {"t/A.TXT", kF}},
       {"t"},
       false,
       "t/a.txt: its DOS name A.TXT is taken by another file"},
      {{{"a", kD}, {"a/X.TXT", kF}, {"b", kD}, {"b/X.TXT", kF}},
       {"a", "b"},
       false,
       "b/X.TXT: its DOS name X.TXT is taken by another file usage"},
      {{{"a/X.TXT", kF}, {"b/X.TXT", kF}},
       {"a/X.TXT", "b/X.TXT"},
       false,
       "b/X.TXT: its DOS name X.TXT is taken by another file usage"},
      {{{"t", kD}, {"t/LINK", pt::Kind::kOther}},
       {"t"},
       false,
       "t/LINK: neither a file nor a directory (links are not packed)"},
  };
  for (const Case& c : cases) {
    FakeTree host(c.host);
    pt::Failure failure;
    const auto tree = pt::Collect(c.paths, c.mangle, host, failure);
    // A failed Collect gives no tree, and the message is compared instead, with " usage" added if
    // that flag is set.
    const std::string got =
        tree ? Describe(*tree) : failure.message + (failure.usage ? " usage" : "");
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
