// Which names a search-list folder lacks, from listings of its directories, so that a lookup
// of a name that no folder holds asks nothing of the disk. A directory is listed the first
// time a name in it is asked for. Before it is read, the kernel is asked to watch it and
// every directory between it and its folder for new entries; the first such entry, made by
// any process, the engine included, raises SIGIO, and the next lookup forgets every listing.
// So is a change of the search list. A name that a listing holds is still asked of the
// disk, which answers for files that are there but cannot be read. A directory the
// listings cannot answer for exactly (one whose file system folds case or is not local, one
// that cannot be watched or read) is always asked of the disk.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/files/fs_local.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace {

// More directories than this, or a directory with more entries, is not worth holding.
constexpr size_t MAX_LISTINGS = 1024;
constexpr size_t MAX_LISTED_NAMES = 65536;
constexpr uint32_t WATCHED_EVENTS = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct listing_t {
  bool exact = false;  // false: the disk must be asked
  NameSet names;
};

std::unordered_map<std::string, listing_t, TextHash, std::equal_to<>> listings;
int watchFd = -1;
pthread_t watchingThread;
volatile sig_atomic_t changes;  // counted by the handler
sig_atomic_t changesSeen;

void OnNewEntry(int) { changes = changes + 1; }

void Forget() {
  listings.clear();
  if (watchFd >= 0) {
    close(watchFd);  // and with it every watch
    watchFd = -1;
  }
}

// Only file systems that report every change on this machine and never fold case.
bool ListableFileSystem(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) {
    return false;
  }
  constexpr long long LOCAL_CASE_EXACT[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0xF2F52010,  // f2fs
  };
  bool known = false;
  for (const long long type : LOCAL_CASE_EXACT) {
    known = known || static_cast<long long>(info.f_type) == type;
  }
  int flags = 0;
  return known && !(ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL));
}

// The watch on new entries, raising SIGIO at this thread; false when it cannot be had, or
// when something else of the process already handles SIGIO.
bool StartWatching() {
  if (watchFd >= 0) {
    return true;
  }
  struct sigaction current;
  if (sigaction(SIGIO, nullptr, &current) != 0) {
    return false;
  }
  if (current.sa_handler != OnNewEntry) {
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      return false;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnNewEntry;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGIO, &action, nullptr) != 0) {
      return false;
    }
  }
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct f_owner_ex owner = {F_OWNER_TID, static_cast<pid_t>(gettid())};
  if (fcntl(fd, F_SETOWN_EX, &owner) != 0 || fcntl(fd, F_SETSIG, 0) != 0 ||
      fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  watchFd = fd;
  watchingThread = pthread_self();
  return true;
}

// Watches the folder (the first rootLength bytes of dir) and each directory below it on the
// way to dir, as far as they exist; false when the folder or an existing one cannot be.
bool WatchDown(const std::string& dir, size_t rootLength) {
  std::string prefix;
  for (size_t end = rootLength; end <= dir.size(); end++) {
    if (end < dir.size() && dir[end] != '/') {
      continue;
    }
    prefix.assign(dir, 0, end);
    if (inotify_add_watch(watchFd, prefix.c_str(), WATCHED_EVENTS) < 0) {
      // A directory that is not there is watched for by the one above it.
      return end > rootLength && (errno == ENOENT || errno == ENOTDIR);
    }
  }
  return true;
}

listing_t List(const std::string& dir, size_t rootLength) {
  listing_t listing;
  if (!StartWatching() || !WatchDown(dir, rootLength)) {
    return listing;
  }
  DIR* folder = opendir(dir.c_str());
  if (!folder) {
    // Not there at all, below a watched directory: nothing in it until that one changes.
    listing.exact = errno == ENOENT || errno == ENOTDIR;
    return listing;
  }
  if (ListableFileSystem(dirfd(folder))) {
    listing.exact = true;
    while (const dirent* entry = readdir(folder)) {
      if (listing.names.size() == MAX_LISTED_NAMES) {
        listing.exact = false;
        listing.names.clear();
        break;
      }
      listing.names.emplace(entry->d_name);
    }
  }
  closedir(folder);
  return listing;
}

}  // namespace

bool FS_FolderMayHold(const char* osPath, size_t rootLength) {
  if (watchFd >= 0 && !pthread_equal(watchingThread, pthread_self())) {
    return true;
  }
  const sig_atomic_t seen = changes;
  if (seen != changesSeen) {
    changesSeen = seen;
    Forget();
  }
  const char* slash = strrchr(osPath, '/');
  if (!slash || !slash[1] || static_cast<size_t>(slash - osPath) < rootLength) {
    return true;
  }
  const std::string_view dir(osPath, static_cast<size_t>(slash - osPath));
  auto found = listings.find(dir);
  if (found == listings.end()) {
    if (listings.size() >= MAX_LISTINGS) {
      Forget();
    }
    std::string key(dir);
    listing_t listing = List(key, rootLength);
    found = listings.emplace(std::move(key), std::move(listing)).first;
  }
  return !found->second.exact || found->second.names.find(std::string_view(slash + 1)) != found->second.names.end();
}

void FS_ForgetListings() { Forget(); }
