#pragma once
// The host's own files through POSIX calls.

#include "host/file_system.h"

namespace pelkor {

class PosixFileSystem : public FileSystem {
 public:
  bool isRegularFile(const std::string& path) const override;
  bool isSymbolicLink(const std::string& path) const override;
  std::vector<std::string> listDirectory(const std::string& directory) const override;
  std::unique_ptr<InputFile> openRead(const std::string& path, std::string& reason) override;
  // Opens `path` as it stands, created (mode 0666, so the user's umask decides
  // the permissions as for any new file) or truncated: a stream on any path, a
  // device too. No FileSystem operation, since output files go through a
  // temporary beside them.
  std::unique_ptr<OutputStream> createOrTruncate(const std::string& path, std::string& reason);
  // Named "." + the final name's last part + "." + six random letters, mode
  // 0666 under the umask like any new file, and held with flock until closed;
  // its data reach the disk at sync (or close), so a rename never puts an
  // empty file in place of a full one.
  std::unique_ptr<OutputStream> createTemporaryBeside(const std::string& finalName,
                                                      std::string& temporaryName,
                                                      std::string& reason) override;
  // As createTemporaryBeside, without the sync: its pages may never reach the
  // disk before it is removed.
  std::unique_ptr<OutputStream> createScratchBeside(const std::string& finalName,
                                                    std::string& scratchName,
                                                    std::string& reason) override;
  // Regular files of that name pattern whose flock can be taken.
  std::vector<std::string> abandonedTemporaries(const std::string& finalName) const override;
  bool renameReplacing(const std::string& from, const std::string& to,
                       std::string& reason) override;
  // renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard
  // link and an unlink, which refuse an existing name just as well.
  bool renameIfFree(const std::string& from, const std::string& to, std::string& reason) override;
  bool removeFile(const std::string& path, std::string& reason) override;
  bool makeDirectory(const std::string& path, std::string& reason) override;

 private:
  std::unique_ptr<OutputStream> createHiddenBeside(const std::string& finalName, bool syncAtClose,
                                                   std::string& temporaryName, std::string& reason);
};

}  // namespace pelkor
