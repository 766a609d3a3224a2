/*
 * Plays the host's file system, processes and log in memory. Most operations consult the fault
 * sets the test filled, then change the maps and note what happened for the test to read. Files
 * opened for writing keep a raw pointer to the FakeEnv and write into its maps or counters, so it
 * must outlive them. The mutex covers the log text, started processes and error boxes; the file
 * maps are not locked.
 */
#include "host/fake_env.h"

namespace tavaro {
namespace {

// "/d/a" gives "/d"; "/a" and a bare "a" both give "/", so a name without a slash counts as lying
// in the root.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Every opened log appends to the same string under the environment's own mutex, so logs written
// from several threads do not mix within a call. No line feed is added.
class FakeLogFile : public LogFile {
 public:
  FakeLogFile(std::string* sink, std::mutex* mu) : sink_(sink), mu_(mu) {}
  void append(std::string_view line) override {
    std::lock_guard<std::mutex> lock(*mu_);
    sink_->append(line);
  }

 private:
  std::string* sink_;
  std::mutex* mu_;
};

}  // namespace

// An unset variable and one set to "" look the same to the caller.
std::string FakeEnv::getEnv(const std::string& name) {
  auto it = vars.find(name);
  return it == vars.end() ? "" : it->second;
}

// The root counts as existing without an entry in dirs; for other paths just the immediate parent
// is looked up.
bool FakeEnv::parentExists(const std::string& path) const {
  std::string parent = parentOf(path);
  return parent == "/" || dirs.count(parent) > 0;
}

Status FakeEnv::readFile(const std::string& path, std::string* contents) {
  contents->clear();
  // Counted before the checks, so failed reads show up too.
  ++reads[path];
  // Comes before the lookup and gives Error, not NotFound, so callers can tell a file they may not
  // read from one that is missing.
  if (unreadable.count(path)) return Status::Error("read " + path + ": permission denied");
  auto it = files.find(path);
  if (it == files.end()) return Status::NotFound("open " + path + ": no such file");
  *contents = it->second;
  return Status::Ok();
}

Status FakeEnv::writeFile(const std::string& path, std::string_view contents, bool durable) {
  if (unwritable.count(path) || !parentExists(path)) {
    return Status::Error("open " + path + ": permission denied");
  }
  files[path] = std::string(contents);
  if (durable) durableWrites.push_back(path);
  return Status::Ok();
}

namespace {

// Writes into the fake's file map as it goes; `finish` records a durable write.
class FakeOutFile : public OutFile {
 public:
  FakeOutFile(FakeEnv* env, std::string path) : env_(env), path_(std::move(path)) {}
  Status append(std::string_view bytes) override {
    // The hook runs before the bytes land and sees the file as written so far. The entry is looked
    // up afresh afterwards, so a hook that erases it leaves no dangling reference.
    if (env_->beforeAppend) env_->beforeAppend(path_);
    env_->files[path_].append(bytes);
    ++env_->pieces[path_];
    return Status::Ok();
  }
  Status finish(bool durable) override {
    if (durable) env_->durableWrites.push_back(path_);
    return Status::Ok();
  }

 private:
  FakeEnv* env_;
  std::string path_;
};

}  // namespace

Status FakeEnv::createFile(const std::string& path, std::unique_ptr<OutFile>* file) {
  if (unwritable.count(path) || !parentExists(path)) {
    return Status::Error("open " + path + ": permission denied");
  }
  // Truncates at once: the old contents are gone before the first append.
  files[path].clear();
  *file = std::make_unique<FakeOutFile>(this, path);
  return Status::Ok();
}

namespace {

// Holds its bytes until it is named; `flush` marks them as flushed until the next write.
class FakeUnnamedFile : public UnnamedFile {
 public:
  FakeUnnamedFile(FakeEnv* env, std::string dir) : env_(env), dir_(std::move(dir)) {}
  Status writeAt(std::uint64_t offset, std::string_view bytes) override {
    // There is no name yet, so the hook gets the folder. It runs before the failure check and can
    // therefore make this very write fail.
    if (env_->beforeAppend) env_->beforeAppend(dir_);
    if (env_->failUnnamedWrites)
      return Status::Error("write (unnamed file in " + dir_ + "): no space");
    // Grows first, since replace throws when the offset lies past the end. With 3 bytes held,
    // writing 2 at offset 5 resizes to 7, leaves bytes 3 and 4 zero and fills 5 and 6.
    if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), '\0');
    bytes_.replace(offset, bytes.size(), bytes);
    flushed_ = false;
    ++env_->unnamedPieces;
    return Status::Ok();
  }
  Status flush() override {
    flushed_ = true;
    return Status::Ok();
  }
  Status linkAs(const std::string& path) override {
    // Linking never replaces: a file or folder already at the path refuses it.
    if (env_->failLink.count(path) || env_->unwritable.count(path) || env_->files.count(path) ||
        env_->dirs.count(path)) {
      return Status::Error("link " + path + ": file exists");
    }
    env_->files[path] = bytes_;
    // Recorded under the final name, and just when no write followed the last flush.
    if (flushed_) env_->durableWrites.push_back(path);
    return Status::Ok();
  }

 private:
  FakeEnv* env_;
  std::string dir_;
  std::string bytes_;
  bool flushed_ = false;
};

}  // namespace

Status FakeEnv::createUnnamedFile(const std::string& dir, std::unique_ptr<UnnamedFile>* file) {
  if (!unnamedFiles) return Status::Error("unnamed files are not supported here");
  if (!dirs.count(dir) || unwritable.count(dir)) {
    return Status::Error("open (unnamed file in " + dir + "): permission denied");
  }
  ++unnamedCreated;
  *file = std::make_unique<FakeUnnamedFile>(this, dir);
  return Status::Ok();
}

Status FakeEnv::replaceFile(const std::string& from, const std::string& to) {
  auto it = files.find(from);
  if (it == files.end()) return Status::NotFound("rename " + from + ": no such file");
  // Looks at the target, and after the source check, so a missing source gives NotFound even here.
  if (failRename.count(to)) return Status::Error("rename " + from + ": device busy");
  files[to] = it->second;
  files.erase(it);
  return Status::Ok();
}

Status FakeEnv::createDirs(const std::string& path) {
  for (const std::string& bad : failCreateDir) {
    // The added slash keeps a marked "/a" from also blocking "/ab".
    if (path == bad || path.rfind(bad + "/", 0) == 0) {
      return Status::Error("mkdir " + path + ": permission denied");
    }
  }
  std::string cur = path;
  // Adds the folder and each ancestor: "/a/b" inserts "/a/b", then "/a", and stops at the root.
  while (cur != "/" && !cur.empty()) {
    if (files.count(cur)) return Status::Error("mkdir " + cur + ": not a directory");
    dirs.insert(cur);
    cur = parentOf(cur);
  }
  return Status::Ok();
}

Status FakeEnv::listDir(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (!dirs.count(path)) return Status::NotFound("open " + path + ": no such directory");
  std::string prefix = path + "/";
  for (const auto& [p, _] : files) {
    // Direct children have no slash after the prefix: for "/d", "/d/a" is listed as "a" and
    // "/d/s/x" is skipped. Files come before folders, each group sorted by itself.
    if (p.rfind(prefix, 0) == 0 && p.find('/', prefix.size()) == std::string::npos) {
      names->push_back(p.substr(prefix.size()));
    }
  }
  for (const std::string& d : dirs) {
    if (d.rfind(prefix, 0) == 0 && d.find('/', prefix.size()) == std::string::npos) {
      names->push_back(d.substr(prefix.size()));
    }
  }
  return Status::Ok();
}

Status FakeEnv::removeFile(const std::string& path) {
  if (files.erase(path) == 0) return Status::NotFound("remove " + path + ": no such file");
  return Status::Ok();
}

FileStatus FakeEnv::fileStatus(const std::string& path) {
  FileStatus st;
  auto f = files.find(path);
  if (f != files.end()) {
    st.exists = true;
    // The contents stand in for the times: any change of the bytes is a new state.
    st.size = f->second.size();
    st.modified = static_cast<std::int64_t>(std::hash<std::string>()(f->second));
  } else if (dirs.count(path)) {
    st.exists = true;
    st.isDir = true;
  }
  return st;
}

Status FakeEnv::openLogFile(const std::string& path, std::unique_ptr<LogFile>* file) {
  // Applies the same path rules as any write and leaves an empty file; the log's text goes to
  // logText, which is not cleared here.
  Status s = writeFile(path, "", false);
  if (!s.ok()) return s;
  *file = std::make_unique<FakeLogFile>(&logText, &mu_);
  return Status::Ok();
}

Status FakeEnv::startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the failure check, so attempts that fail are listed as well.
  started.push_back({program, args});
  if (failStart.count(program)) return Status::Error("cannot start " + program);
  return Status::Ok();
}

void FakeEnv::showErrorBox(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  errorBoxes.push_back(text);
}

}  // namespace tavaro
