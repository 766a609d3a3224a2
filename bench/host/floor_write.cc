// The floor under a save of the data file: writes the bytes of FILE to DIR/floor.json.tmp,
// flushes it to the disk, renames it onto DIR/floor.json and flushes the folder, RUNS times;
// prints the milliseconds of each run on a line of its own. The same system calls the host
// makes to replace its data file, and nothing else.
//   floor_write FILE DIR RUNS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor_write FILE DIR RUNS\n");
    return 2;
  }
  std::vector<char> bytes;
  {
    int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    ::close(fd);
  }
  std::string dir = argv[2];
  std::string tmp = dir + "/floor.json.tmp";
  std::string target = dir + "/floor.json";
  int runs = std::atoi(argv[3]);
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (size_t off = 0; off < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return 1;
      off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return 1;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return 1;
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || ::fsync(d) != 0) return 1;
    ::close(d);
    std::chrono::duration<double, std::milli> dt = std::chrono::steady_clock::now() - t0;
    std::printf("%.3f\n", dt.count());
  }
  return 0;
}
