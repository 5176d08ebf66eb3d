// A client's request written in full before it is put at the request path, so that the core
// never reads a part of it, and nothing of it left behind by a client that is killed meanwhile.
#pragma once

#include <optional>
#include <string>

#include "UniqueFd.h"

namespace stationclient {

class RequestFile {
  public:
    // Writes `content` into a file without a name (O_TMPFILE) in the folder of `temporaryPrefix`:
    // it vanishes with the client unless placed. Where that file system has no such files, it
    // writes a file named `temporaryPrefix` followed by a random suffix (WriteNamed). Nothing on
    // failure, with `error` saying why.
    static std::optional<RequestFile> Write(const std::string& temporaryPrefix,
                                            const std::string& content, std::string& error);

    // The way where files without a name are missing. The file is removed when the object goes;
    // while it lives, it holds a lock on the file, by which RemoveAbandoned tells it from one that
    // a killed client has left. Each client must write and remove under the lock on the request's
    // folder, so that no file is seen between its creation and its lock.
    static std::optional<RequestFile> WriteNamed(const std::string& temporaryPrefix,
                                                 const std::string& content, std::string& error);

    // Puts the request at `path` unless something stands there already (another client's
    // request): 0 once it is there, otherwise errno, EEXIST for something in the way.
    int PlaceAt(const std::string& path);

    ~RequestFile();
    RequestFile(RequestFile&& other) noexcept;
    RequestFile& operator=(RequestFile&& other) noexcept;
    RequestFile(const RequestFile&) = delete;
    RequestFile& operator=(const RequestFile&) = delete;

  private:
    RequestFile(UniqueFd fd, std::string name);

    UniqueFd fd_;
    // Empty for a file without a name, and once a named file has been placed.
    std::string name_;
};

// Removes the named request files that clients killed before placing them have left beside
// `temporaryPrefix` (those of clients that still live hold their lock). Called under the lock on
// the request's folder, as the clients write theirs.
void RemoveAbandoned(const std::string& temporaryPrefix);

}  // namespace stationclient
