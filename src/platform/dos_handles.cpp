// File handles: a table of 20 open files with the kernel's positions and sizes, the space a
// drive's budget still allows, and the copy between two handles.
#include "platform/dos_kernel.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace de = dos_error;
using namespace dos_kernel;

// The diskette's index in the drive's set is compared, not the drive's change serial. A file
// opened on diskette 0 fails with "diskette changed" while diskette 1 is in, and works again once
// 0 is put back. Fixed disks skip the test.
int Dos::Impl::MediumOf(const Handle& h) {
  const DriveLetter& d = drives[h.drive];
  if (d.kind == DriveLetter::Kind::kDiskette && d.inserted != h.diskette) {
    return Critical("diskette changed");
  }
  return 0;
}

// Takes the first free slot, so handles run from 5 (slot 0) to 24 (slot 19). When all 20 are
// taken, `file` is dropped on return and `handle` is left alone.
int Dos::Impl::NewHandle(int drive0, std::unique_ptr<DriveFile> file, int mode, int& handle,
                         std::string dos_path, bool existed, const Target* site) {
  for (int i = 0; i < kHandleCount; ++i) {
    if (handles[i].open) continue;
    Handle& h = handles[i];
    h = Handle{};
    h.open = true;
    h.drive = drive0;
    h.diskette = drives[drive0].inserted;
    h.mode = mode;
    // The size must be asked before the next line moves `file` away.
    h.size = file->SizeBytes();
    h.file = std::move(file);
    h.dos_path = std::move(dos_path);
    h.existed = existed;
    // The caller's Target does not outlive the open, so the guard's names for the entry are copied
    // into the handle for later writes and date changes.
    if (site && change_guard) {
      h.site = SiteOf(*site);
      h.site_new = site->name.empty();
    }
    handle = i + kFirstHandle;
    return 0;
  }
  return de::kTooManyOpenFiles;
}

// Called after a write succeeded. The flag is set after the test, so a second write reports
// nothing. Files from Create and CreateNew have `existed` false, as their kCreate was already
// told.
void Dos::Impl::Modified(Handle& h) {
  if (!h.modified && h.existed) Changed(DosChange::Kind::kWrite, h.drive, h.dos_path);
  h.modified = true;
}

// Shared by Write and CopyData. A result of 0 with `allowed` below `count` is a full disk, not an
// error.
int Dos::Impl::PermitWrite(Handle& h, uint64_t count, uint64_t& allowed) {
  allowed = 0;
  if (h.mode == open_mode::kRead) return de::kAccessDenied;
  if (int e = MediumOf(h)) return e;
  if (WriteProtected(h.drive)) return Critical("write-protected");
  // The first write into a user's file: what it held is kept before it changes.
  if (!h.modified && h.existed) {
    // `modified` is set only after a write succeeds, so the guard is asked again if the first
    // attempt wrote nothing.
    if (int e = Guard(DosChange::Kind::kWrite, h)) return e;
  }
  allowed = count;
  // At position 4,294,967,290 a write of 10 bytes is cut to 5, which ends exactly at the limit.
  // The sum is 64-bit, so it cannot wrap for a 32-bit count.
  if (h.position + allowed > kMaxFileSize) {
    allowed = h.position < kMaxFileSize ? kMaxFileSize - h.position : 0;
  }
  const DriveLetter& d = drives[h.drive];
  if (d.capacity_bytes) {
    uint64_t end = h.position + allowed;
    // Only bytes past the present end use up the budget. With size 100, position 150 and 20 bytes
    // to write, growth is 70; if 60 are free, 10 bytes are allowed, and if 40 are free, none.
    uint64_t growth = end > h.size ? end - h.size : 0;
    uint64_t free_bytes = FreeBytes(d, 0);
    // A gap before the end counts as growth too; it may leave no room for any byte.
    if (growth > free_bytes) allowed -= std::min(allowed, growth - free_bytes);
  }
  return 0;
}

int Dos::Impl::PrepareCreate(std::string_view path, uint8_t attributes, Target& t) {
  if (int e = Fault(DosOp::kCreate, path)) return e;
  // Creating has no "file not found" answer: a name that Parse rejects that way becomes "path not
  // found".
  if (int e = Parse(path, false, t.path)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  if (t.path.trailing_separator) return de::kPathNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  return OpenParent(t);
}

int Dos::Impl::HandOutCreated(Target& t, std::unique_ptr<DriveFile> file, int& handle,
                              bool existed) {
  std::string dos_path = DosPath(t.path);
  // `existed` is passed as false even for a file that was cut to nothing: the guard was already
  // asked about the create, so later writes neither ask it nor report again. The true value goes
  // only into the change told below.
  if (int e = NewHandle(t.path.drive, std::move(file), open_mode::kReadWrite, handle, dos_path,
                        false, &t)) {
    return e;
  }
  Changed(DosChange::Kind::kCreate, t.path.drive, std::move(dos_path), {}, existed);
  return 0;
}

// Every refusal the kernel can foresee (write protection, no free handle, the guard) comes before
// Rewrite, because after it the old contents are gone.
int Dos::Create(std::string_view path, uint8_t attributes, int& handle) {
  Target t;
  if (int e = impl_->PrepareCreate(path, attributes, t)) return e;
  if (impl_->WriteProtected(t.path.drive)) return impl_->Critical("write-protected");
  // No handle to give: refused before anything is created or truncated.
  if (!impl_->HandleFree()) return de::kTooManyOpenFiles;
  std::unique_ptr<DriveFile> file;
  const bool existed = !t.name.empty();
  if (int e = impl_->Guard(DosChange::Kind::kCreate, t, nullptr, existed)) return e;
  if (existed) {
    uint64_t truncated = 0;
    if (int e = t.parent->Rewrite(t.name, attributes, file, truncated)) return impl_->Checked(e);
    // The bytes cut off go back to the drive's space budget, so the new contents can use the room
    // of the old.
    impl_->Freed(t.path.drive, truncated);
  } else if (int e = t.parent->CreateNew(t.path.parts.back(), attributes, file)) {
    // Appeared meanwhile: not truncated.
    return e == de::kFileExists ? de::kAccessDenied : impl_->Checked(e);
  }
  return impl_->HandOutCreated(t, std::move(file), handle, existed);
}

// The name is looked at before write protection, so an existing file on a protected diskette gives
// 80 and no critical error.
int Dos::CreateNew(std::string_view path, uint8_t attributes, int& handle) {
  Target t;
  if (int e = impl_->PrepareCreate(path, attributes, t)) return e;
  // Any entry of that name, a dangling link included, is "file exists".
  if (!t.name.empty()) return de::kFileExists;
  if (impl_->WriteProtected(t.path.drive)) return impl_->Critical("write-protected");
  if (!impl_->HandleFree()) return de::kTooManyOpenFiles;
  std::unique_ptr<DriveFile> file;
  if (int e = impl_->Guard(DosChange::Kind::kCreate, t)) return e;
  if (int e = t.parent->CreateNew(t.path.parts.back(), attributes, file)) {
    return impl_->Checked(e);
  }
  return impl_->HandOutCreated(t, std::move(file), handle, false);
}

// Changes nothing and does not look for a free handle, so CreateNew can still fail after a true
// answer, with "too many open files" or by the guard's refusal.
bool Dos::CouldCreateNew(std::string_view path) {
  Target t;
  if (impl_->Parse(path, false, t.path) != 0 || t.path.trailing_separator) return false;
  if (impl_->OpenParent(t) != 0 || !t.name.empty()) return false;
  return !impl_->WriteProtected(t.path.drive) && t.parent->Writable();
}

int Dos::Open(std::string_view path, int mode, int& handle) {
  if (int e = impl_->Fault(DosOp::kOpen, path)) return e;
  // Mode 0x42, for example, leaves access 2.
  int access = mode & 0x07;  // sharing bits above are accepted and ignored
  if (access > open_mode::kReadWrite) return de::kInvalidFunction;
  Target t;
  if (int e = impl_->OpenFileParent(path, t)) return e;
  if (t.name.empty()) return de::kFileNotFound;
  EntryInfo info;
  if (!t.parent->Stat(t.name, true, info)) return de::kAccessDenied;
  if (info.kind == EntryInfo::Kind::kDirectory) return de::kAccessDenied;
  // An entry that is neither file nor directory counts as absent.
  if (info.kind != EntryInfo::Kind::kFile) return de::kFileNotFound;
  if (access != open_mode::kRead && !info.writable) return de::kAccessDenied;
  std::unique_ptr<DriveFile> file;
  if (int e = t.parent->Open(t.name, access, file)) return impl_->Checked(e);
  // `existed` is true here, so the first write through this handle asks the guard and is reported
  // as kWrite. Opening alone does neither.
  return impl_->NewHandle(t.path.drive, std::move(file), access, handle, impl_->DosPath(t.path),
                          true, &t);
}

int Dos::Read(int handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (int e = impl_->Fault(DosOp::kRead, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (h->mode == open_mode::kWrite) return de::kAccessDenied;
  int e = h->file->Read(h->position, buffer, count, done);
  // The position moves by what was delivered, even when the drive also returned an error.
  h->position += done;
  return impl_->Checked(e);
}

int Dos::Write(int handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (int e = impl_->Fault(DosOp::kWrite, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  uint64_t allowed = 0;
  if (int e = impl_->PermitWrite(*h, count, allowed)) return e;
  DriveLetter& d = impl_->drives[h->drive];
  // Tested after PermitWrite, so cutting a file needs the same mode, diskette and guard consent as
  // writing to it.
  if (count == 0) {
    // DOS: a write of no bytes sets the file's end at the current position.
    if (int e = h->file->Truncate(h->position)) return impl_->Checked(e);
    // The budget is settled against the old size, before it is overwritten below. From size 500,
    // position 200 frees 300 bytes and position 800 grows the file by 300.
    if (h->position < h->size)
      impl_->Freed(h->drive, h->size - h->position);
    else
      d.grown_bytes += h->position - h->size;
    h->size = h->position;
    impl_->Modified(*h);
    return 0;
  }
  // With nothing allowed the drive is not called, and the result is success with `done` 0: the
  // disk is full.
  int e =
      allowed > 0 ? h->file->Write(h->position, buffer, static_cast<uint32_t>(allowed), done) : 0;
  h->position += done;
  if (h->position > h->size) {
    // A gap left by seeking past the end is charged too: size 100, position 150 and 20 bytes
    // written add 70.
    d.grown_bytes += h->position - h->size;
    h->size = h->position;
  }
  if (e != 0) return impl_->Checked(e);
  if (done > 0) impl_->Modified(*h);
  return 0;
}

int Dos::GetHandleAttributes(int handle, uint8_t& attributes) {
  if (int e = impl_->Fault(DosOp::kGetAttributes, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  return impl_->Checked(h->file->Attributes(attributes));
}

// A failure on the destination's side goes into `write_error` while the function returns 0, so
// callers must check both.
int Dos::CopyData(int from, int to, uint32_t count, uint32_t& read, uint32_t& written,
                  int& write_error) {
  read = written = 0;
  write_error = 0;
  if (int e = impl_->Fault(DosOp::kRead, {})) return e;
  Handle* in = impl_->GetHandle(from);
  Handle* out = impl_->GetHandle(to);
  if (!in || !out) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*in)) return e;
  if (in->mode == open_mode::kWrite) return de::kAccessDenied;
  // The size is asked of the file itself, since the handle's own `size` follows only writes made
  // through that handle.
  const uint64_t source_size = in->file->SizeBytes();
  const uint64_t available = source_size > in->position ? source_size - in->position : 0;
  read = static_cast<uint32_t>(std::min<uint64_t>(count, available));
  // At the end of the source the destination is not touched: a Write of no bytes would set its
  // end.
  if (read == 0) return 0;
  // From here on, what Write would check.
  if (int e = impl_->Fault(DosOp::kWrite, {})) {
    write_error = e;
    return 0;
  }
  uint64_t allowed = 0;
  write_error = impl_->PermitWrite(*out, read, allowed);
  if (write_error != 0) return 0;
  DriveLetter& d = impl_->drives[out->drive];
  uint64_t done = 0;
  int e = in->file->CopyTo(*out->file, in->position, out->position, allowed, done);
  // This code means "not supported" here, not a failure, so it is cleared before the buffered copy
  // starts.
  if (e == de::kInvalidFunction) {
    // The media cannot copy between themselves: through a buffer, as Read and Write would.
    e = 0;
    std::vector<uint8_t> bounce(64 * 1024);
    while (done < allowed) {
      // An allowance of 150,000 bytes goes in steps of 65,536, 65,536 and 18,928.
      const auto step = static_cast<uint32_t>(std::min<uint64_t>(bounce.size(), allowed - done));
      uint32_t got = 0;
      if (int re = in->file->Read(in->position + done, bounce.data(), step, got)) {
        in->position += done;
        out->position += done;
        return impl_->Checked(re);
      }
      if (got == 0) break;
      uint32_t put = 0;
      e = out->file->Write(out->position + done, bounce.data(), got, put);
      done += put;
      if (e != 0 || put < got) break;
    }
  }
  if (e != 0) write_error = impl_->Checked(e);
  written = static_cast<uint32_t>(done);
  // If 1000 bytes were readable but only 600 allowed, both positions move 600 here and the source
  // moves the other 400 below, as after a full Read and a short Write.
  in->position += done;
  out->position += done;
  if (out->position > out->size) {
    d.grown_bytes += out->position - out->size;
    out->size = out->position;
  }
  if (written > 0) impl_->Modified(*out);
  // The source ended sooner than its size said: only what was there counts as read.
  if (write_error == 0 && written < read && in->position >= in->file->SizeBytes()) read = written;
  // Bytes read but not written count as read, as after Read and a short Write.
  in->position += read - written;
  return 0;
}

// Touches neither the medium nor the file, so it works with the diskette out. A position past the
// end is accepted; the file grows only when something is written there.
int Dos::Seek(int handle, int64_t offset, int whence, uint32_t& position) {
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  int64_t base = 0;
  if (whence == 1)
    base = static_cast<int64_t>(h->position);
  else if (whence == 2)
    base = static_cast<int64_t>(h->size);
  else if (whence != 0)
    return de::kInvalidFunction;
  int64_t target = base + offset;
  // With size 100, offset -30 from the end gives 70, while -101 is refused and the position stays.
  // The upper limit keeps the 32-bit result exact.
  if (target < 0 || target > static_cast<int64_t>(kMaxFileSize)) return de::kInvalidFunction;
  h->position = static_cast<uint64_t>(target);
  position = static_cast<uint32_t>(target);
  return 0;
}

int Dos::Close(int handle) {
  int fault = impl_->Fault(DosOp::kClose, {});
  Handle* h = impl_->GetHandle(handle);
  if (!h) return fault ? fault : de::kInvalidHandle;
  // A close that fails still gives the handle back; only the last updates are lost. The
  // medium's own close matters only after writes, which it may have failed to keep.
  int e = fault ? fault : impl_->MediumOf(*h);
  // After an injected fault or with the wrong diskette in, Finish and Close are skipped, and the
  // file object is simply dropped when the slot is reset.
  if (e == 0) {
    h->file->Finish(h->modified);
    const int closed = h->file->Close();
    if (h->modified) e = impl_->Checked(closed);
  }
  *h = Handle{};
  return e;
}

int Dos::GetFileDateTime(int handle, uint16_t& date, uint16_t& time) {
  if (int e = impl_->Fault(DosOp::kGetFileTime, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  return impl_->Checked(h->file->GetDateTime(date, time));
}

// The handle's mode is not checked, so one opened for reading may set the date as well. Unlike for
// writes, the guard is asked and the observer told on each call.
int Dos::SetFileDateTime(int handle, uint16_t date, uint16_t time) {
  if (int e = impl_->Fault(DosOp::kSetFileTime, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (impl_->WriteProtected(h->drive)) return impl_->Critical("write-protected");
  if (int e = impl_->Guard(DosChange::Kind::kDateTime, *h)) return e;
  if (int e = h->file->SetDateTime(date, time)) return impl_->Checked(e);
  impl_->Changed(DosChange::Kind::kDateTime, h->drive, h->dos_path);
  return 0;
}

}  // namespace platform
