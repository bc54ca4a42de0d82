// End-to-end harness: child processes on pipes, scratch directories, trees.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The exit status as the tests see it; see Result::status.
int DecodeStatus(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads one chunk of what is available on fd into buf; closes fd at its end.
// One chunk at a time, so that a caller waiting for some text stops reading
// soon after it: the output that follows stays in the pipe, and a child that
// fills the pipe waits there until the test reads again.
void Drain(int& fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    CloseFd(fd);  // end of the stream, or an error that ends it all the same
    return;
  }
}

bool EndsWithExe(const std::string& exe) { return exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0; }

// The program that starts Windows executables (ZELK_E2E_EMULATOR), looked up
// in PATH unless it is given with a directory; "" when none is set.
std::string Emulator() {
  const char* e = std::getenv("ZELK_E2E_EMULATOR");
  if (!e || !*e) return "";
  const std::string name = e;
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return name;  // not found: the start fails with status 127
}

}  // namespace

std::string ExeUnderTest(const char* var, const char* built) {
  const char* e = std::getenv(var);
  return e && *e ? std::string(e) : std::string(built);
}

bool WindowsUnderTest() { return EndsWithExe(kZelk); }

// ---- Child ------------------------------------------------------------------

Child::Child(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd, Input input)
    : Child(exe, args, cwd, [input] {
        ChildOptions opt;
        opt.input = input;
        return opt;
      }()) {}

Child::Child(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
             const ChildOptions& opt) {
  const Input input = opt.input;
  // A process that exits before reading all its input must not take the
  // test down with it: the write then fails with EPIPE instead.
  static const bool sigpipeIgnored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;

  int in[2], out[2], err[2];
  if (input == Input::kTerminal) {
    // The master side is written like the pipe's write end; the child
    // opens the slave side as its standard input.
    in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in[1] < 0 || grantpt(in[1]) != 0 || unlockpt(in[1]) != 0) return;
    in[0] = open(ptsname(in[1]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in[0] < 0) {
      close(in[1]);
      return;
    }
  } else if (pipe2(in, O_CLOEXEC) != 0) {
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return;
  }
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argStore;
  if (EndsWithExe(exe)) {
    static const std::string emulator = Emulator();
    if (!emulator.empty()) argStore.push_back(emulator);
  }
  argStore.push_back(exe);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  std::vector<std::string> envStore = opt.env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    const std::string_view name = v.substr(0, v.find('='));
    const bool replaced = std::any_of(opt.env.begin(), opt.env.end(), [&](const std::string& o) {
      return std::string_view(o).substr(0, o.find('=')) == name;
    });
    if (!replaced) envStore.emplace_back(v);
  }
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (opt.fileSizeLimit != 0) {
      const rlimit lim{static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    }
    if (opt.memoryLimit != 0) {
      const rlimit lim{static_cast<rlim_t>(opt.memoryLimit), static_cast<rlim_t>(opt.memoryLimit)};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
    }
    if (opt.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]), close(out[1]), close(err[1]);
  in_ = in[1], out_ = out[0], err_ = err[0];
  if (pid_ < 0) {
    reaped_ = true;  // nothing to wait for; status stays -1
    CloseFd(in_), CloseFd(out_), CloseFd(err_);
    return;
  }
  for (int fd : {in_, out_, err_}) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
  if (!reaped_) Kill();
  CloseFd(in_), CloseFd(out_), CloseFd(err_);
}

void Child::Kill() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  int ws;
  while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  res_.status = -1;
}

void Child::Send(const std::string& bytes) { pending_ += bytes; }

void Child::CloseInput() { closeInput_ = true; }

template <typename Done>
bool Child::Pump(Done done, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!reaped_) {
      int ws;
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        reaped_ = true;
        res_.status = DecodeStatus(ws);
      }
    }
    if (in_ >= 0 && pending_.empty() && closeInput_) CloseFd(in_);
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;

    pollfd fds[3];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0 && !pending_.empty()) fds[n++] = {in_, POLLOUT, 0};
    // Short polls: the end of the process is noticed by waitpid, not by poll.
    (void)poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, pollMs_)));
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out_) {
        Drain(out_, res_.out);
      } else if (fds[i].fd == err_) {
        Drain(err_, res_.err);
      } else {
        const ssize_t w = write(in_, pending_.data(), pending_.size());
        if (w > 0) {
          pending_.erase(0, static_cast<size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          pending_.clear();  // the reader is gone: the rest cannot be delivered
          CloseFd(in_);
        }
      }
    }
  }
}

bool Child::WaitForOutput(std::string_view text, int timeoutMs) {
  const auto found = [&] { return res_.out.find(text) != std::string::npos; };
  (void)Pump([&] { return found() || (reaped_ && out_ < 0); }, timeoutMs);
  return found();
}

bool Child::WaitForEnd(int timeoutMs) {
  return Pump([&] { return reaped_ && out_ < 0 && err_ < 0; }, timeoutMs);
}

namespace {

// Bytes the process pid has written so far (its "wchar" count); -1 when it
// cannot be read (the process has gone).
long long WrittenBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long v;
  while (io >> key >> v) {
    if (key == "wchar:") return v;
  }
  return -1;
}

}  // namespace

bool Child::SignalAfterWritten(uint64_t bytes, int sig, int timeoutMs) {
  pollMs_ = 1;
  bool sent = false;
  (void)Pump(
      [&] {
        if (reaped_) return true;
        const long long w = WrittenBy(pid_);
        if (w >= 0 && static_cast<uint64_t>(w) >= bytes) sent = kill(pid_, sig) == 0;
        return sent;
      },
      timeoutMs);
  pollMs_ = 10;
  return sent;
}

Result Child::Finish(int timeoutMs) {
  CloseInput();
  if (!WaitForEnd(timeoutMs)) {
    Kill();
    res_.err += "\n[harness: killed after " + std::to_string(timeoutMs) + " ms]\n";
  }
  CloseFd(in_), CloseFd(out_), CloseFd(err_);
  return res_;
}

Result Run(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd, const std::string& input,
           int timeoutMs) {
  Child c(exe, args, cwd);
  c.Send(input);
  return c.Finish(timeoutMs);
}

// ---- Scratch directories ----------------------------------------------------

namespace {

// Gives the owner full access to every directory below root (links are not
// followed), so that everything in it can be removed.
void MakeRemovable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) MakeRemovable(it->path());
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = tmp && *tmp ? fs::path(tmp) : fs::path(ZELK_E2E_SCRATCH);
  std::error_code ec;
  fs::create_directories(root, ec);
  std::string templ = (root / "zelk-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    ADD_FAILURE() << "cannot create a scratch directory under " << root << ": " << std::strerror(errno);
    return;
  }
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  const char* keep = std::getenv("ZELK_KEEP_SCRATCH");
  if (keep && *keep && std::strcmp(keep, "0") != 0) {
    std::fprintf(stderr, "scratch directory kept: %s\n", path_.c_str());
    return;
  }
  MakeRemovable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---- Files and trees --------------------------------------------------------

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr) << "cannot write " << file;
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int closed = std::fclose(f);
  ASSERT_TRUE(n == bytes.size() && closed == 0) << "cannot write " << file;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetReadOnly(const fs::path& p, bool readOnly) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_write, readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
  EXPECT_FALSE(ec) << "cannot change the permissions of " << p << ": " << ec.message();
}

void WriteTree(const fs::path& root, const std::vector<TreeEntry>& entries) {
  for (const TreeEntry& e : entries) {
    if (!e.path.empty() && e.path.back() == '/') {
      std::error_code ec;
      fs::create_directories(root / e.path, ec);
      EXPECT_FALSE(ec) << "cannot create " << root / e.path;
    } else {
      WriteFile(root / e.path, e.data);
    }
  }
  for (const TreeEntry& e : entries) {
    if (e.readOnly) SetReadOnly(root / e.path, true);
  }
}

namespace {

// What CompareTrees looks at for one entry.
struct Node {
  char kind;  // 'd' directory, 'f' regular file, 'l' link, 'o' anything else
  bool readOnly;
  std::string target;  // a link's target
};

void Collect(const fs::path& root, const fs::path& rel, std::map<std::string, Node>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path r = rel / it->path().filename();
    struct stat s;
    if (lstat(it->path().c_str(), &s) != 0) continue;
    Node n{'o', (s.st_mode & S_IWUSR) == 0, ""};
    if (S_ISDIR(s.st_mode)) {
      n.kind = 'd';
    } else if (S_ISREG(s.st_mode)) {
      n.kind = 'f';
    } else if (S_ISLNK(s.st_mode)) {
      n.kind = 'l';
      n.target = fs::read_symlink(it->path(), ec).string();
    }
    out[r.string()] = n;
    if (n.kind == 'd') Collect(root, r, out);
  }
}

// "" when the two files hold the same bytes, otherwise where they part.
std::string CompareFiles(const fs::path& a, const fs::path& b) {
  const std::string x = ReadFile(a), y = ReadFile(b);
  if (x == y) return "";
  const auto at = std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin();
  std::ostringstream s;
  s << "sizes " << x.size() << " and " << y.size() << ", first difference at byte " << at;
  return s.str();
}

}  // namespace

std::string CompareTrees(const fs::path& a, const fs::path& b) {
  std::map<std::string, Node> left, right;
  Collect(a, "", left);
  Collect(b, "", right);
  std::ostringstream diff;
  for (const auto& [name, n] : left) {
    const auto it = right.find(name);
    if (it == right.end()) {
      diff << "only in " << a.string() << ": " << name << "\n";
      continue;
    }
    const Node& m = it->second;
    if (n.kind != m.kind) {
      diff << "kind differs: " << name << " ('" << n.kind << "' and '" << m.kind << "')\n";
    } else if (n.kind == 'f') {
      const std::string d = CompareFiles(a / name, b / name);
      if (!d.empty()) diff << "content differs: " << name << " (" << d << ")\n";
      if (n.readOnly != m.readOnly) diff << "read-only bit differs: " << name << "\n";
    } else if (n.kind == 'l' && n.target != m.target) {
      diff << "link target differs: " << name << "\n";
    }
  }
  for (const auto& [name, m] : right) {
    if (!left.count(name)) diff << "only in " << b.string() << ": " << name << "\n";
  }
  return diff.str();
}

ArchiveHeader ReadArchiveHeader(const fs::path& archive) {
  const std::string b = ReadFile(archive);
  ArchiveHeader h;
  if (b.size() < 10) return h;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
  h.present = true;
  h.signature = b.compare(0, 5, "!zelk") == 0;
  h.flags = static_cast<uint8_t>(byte(5));
  h.block = byte(6) | byte(7) << 8 | byte(8) << 16 | byte(9) << 24;
  return h;
}

// ---- Output -----------------------------------------------------------------

std::string MaskTimes(std::string_view s) {
  static constexpr std::string_view kTotal = "Total time: ";
  std::string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t lead = 0;
    if (s.substr(i).starts_with(kTotal)) {
      lead = kTotal.size();
    } else if (s[i] == '\t') {
      lead = 1;
    }
    if (lead != 0) {
      size_t j = i + lead;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j > i + lead && s.substr(j).starts_with("ms")) {
        r.append(s.substr(i, lead));
        r += "Nms";
        i = j + 2;
        continue;
      }
    }
    r += s[i++];
  }
  return r;
}

std::string StripAssertionsLine(std::string_view out) {
  static constexpr std::string_view kLine = "\n*  ASSERTIONS ENABLED  *";
  std::string r(out);
  for (size_t at; (at = r.find(kLine)) != std::string::npos;) r.erase(at, kLine.size());
  return r;
}

size_t CountOf(std::string_view s, std::string_view what) {
  size_t n = 0;
  if (what.empty()) return 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

int RemoveScratchFiles(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == ".null") found.push_back(it->path());
  }
  for (const fs::path& p : found) fs::remove(p, ec);
  return static_cast<int>(found.size());
}

}  // namespace e2e
