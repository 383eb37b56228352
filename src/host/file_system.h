#pragma once
// DOS file services on the host: existence tests, reading files, and output
// files written under a temporary name and renamed over the final one.
// Failures carry the system's reason text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pelkor {

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Bytes read into `buffer`: 0 at the end of the file, -1 on a read error.
  virtual long read(uint8_t* buffer, std::size_t bytes) = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Appends; returns the bytes written, fewer than asked on a full disk or an
  // error, with `reason` set.
  virtual std::size_t write(const uint8_t* data, std::size_t bytes, std::string& reason) = 0;
  // Appends the pieces in order, in as few calls to the system as it allows;
  // returns the bytes written, fewer than their sum as for write().
  virtual std::size_t writeGather(std::span<const std::span<const uint8_t>> pieces,
                                  std::string& reason) {
    std::size_t done = 0;
    for (std::span<const uint8_t> piece : pieces) {
      const std::size_t n = write(piece.data(), piece.size(), reason);
      done += n;
      if (n < piece.size()) break;
    }
    return done;
  }
  // Overwrites bytes at `offset` without moving the append position.
  virtual bool writeAt(uint64_t offset, const uint8_t* data, std::size_t bytes,
                       std::string& reason) = 0;
  // Cuts the file to `bytes` (never longer than it is).
  virtual bool truncate(uint64_t bytes, std::string& reason) = 0;
  // Makes what was written reach the disk, where the stream promises that
  // before it is closed (a temporary about to take its final name).
  virtual bool sync(std::string& reason) {
    (void)reason;
    return true;
  }
  // Gives the disk back the room of `bytes` from `offset` on, bytes that were
  // read back and are not needed again (they then read as zeros; the file
  // keeps its length). False where the file system cannot.
  virtual bool release(uint64_t offset, uint64_t bytes, std::string& reason) {
    (void)offset;
    (void)bytes;
    reason = "not supported";
    return false;
  }
  virtual bool close(std::string& reason) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // True when `path` names an existing regular file (not a directory).
  virtual bool isRegularFile(const std::string& path) const = 0;
  // True when `path` itself is a symbolic link (whatever it points to, or
  // nothing); false where the file system has none.
  virtual bool isSymbolicLink(const std::string& path) const {
    (void)path;
    return false;
  }
  // The names in a directory (no "." or ".."), sorted; empty when unreadable.
  virtual std::vector<std::string> listDirectory(const std::string& directory) const = 0;
  // nullptr with `reason` set when the file cannot be opened or is no regular
  // file (a FIFO, a device, a directory); never waits for a writer.
  virtual std::unique_ptr<InputFile> openRead(const std::string& path, std::string& reason) = 0;
  // A new, empty file in the directory of `finalName`, created exclusively
  // under a name no other file has, to be renamed over `finalName` once it is
  // complete. Refuses, as a create would, when `finalName` is a directory or
  // a file this user may not write. Sets `temporaryName` on success. The
  // writer holds the file (an advisory lock) until the stream is closed.
  virtual std::unique_ptr<OutputStream> createTemporaryBeside(const std::string& finalName,
                                                              std::string& temporaryName,
                                                              std::string& reason) = 0;
  // A hidden file beside `finalName`, named and held as createTemporaryBeside
  // does, for bytes that wait there for a while and never take a name of
  // their own (a track's audio waiting for its encoder): it is not made to
  // reach the disk, and the caller removes it. Refuses what
  // createTemporaryBeside refuses.
  virtual std::unique_ptr<OutputStream> createScratchBeside(const std::string& finalName,
                                                            std::string& scratchName,
                                                            std::string& reason) {
    return createTemporaryBeside(finalName, scratchName, reason);
  }
  // The temporaries of `finalName`, as createTemporaryBeside names them, that
  // no writer holds: left by one that died (SIGKILL, a forced end) before it
  // finished them. None where the file system cannot tell.
  virtual std::vector<std::string> abandonedTemporaries(const std::string& finalName) const {
    (void)finalName;
    return {};
  }
  // Gives `from` the name `to` in one step, replacing whatever `to` names
  // (a symbolic link is replaced, not followed).
  virtual bool renameReplacing(const std::string& from, const std::string& to,
                               std::string& reason) = 0;
  // Gives `from` the name `to` in one step only when nothing stands under
  // `to`; false with the reason ("File exists") when something does.
  virtual bool renameIfFree(const std::string& from, const std::string& to,
                            std::string& reason) = 0;
  virtual bool removeFile(const std::string& path, std::string& reason) = 0;
  // Makes the directory `path` (its parent must exist), mode 0777 under the
  // umask; true also when a directory of that name is there already.
  virtual bool makeDirectory(const std::string& path, std::string& reason) = 0;
};

}  // namespace pelkor
