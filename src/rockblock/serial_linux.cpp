// The Linux serial layer: device listing under /dev and a termios line that
// passes every byte through unchanged.
#include "rockblock/serial_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "rockblock/serial.h"

namespace brm::rockblock {

namespace {

// One open serial device. Close may come from any thread while another one
// is blocked in Read: every blocking step polls the device together with an
// event descriptor that Close makes readable, and Close releases the device
// only after the calls in progress have left, so a descriptor number is
// never reused under a running call.
class SerialPort final : public Stream {
 public:
  SerialPort(std::string device, UniqueFd fd, UniqueFd wake)
      : device_(std::move(device)),
        wake_(std::move(wake)),
        fd_(std::move(fd)) {}

  Result<size_t> Read(char* buf, size_t n) override EXCLUDES(mu_);
  Result<void> Write(std::string_view data) override EXCLUDES(mu_);
  void Close() override EXCLUDES(mu_);

 private:
  // Registers a call in progress and gives the device's descriptor, or the
  // closed-stream error for op.
  Result<int> Enter(std::string_view op) EXCLUDES(mu_);
  void Leave() EXCLUDES(mu_);
  // Waits until fd is ready for events. Fails when the stream is closed.
  Result<void> Await(int fd, short events, std::string_view op);
  Error ClosedError(std::string_view op) const {
    return Error(std::string(op) + " " + device_ + ": the port was closed");
  }

  // Constant after construction.
  const std::string device_;
  const UniqueFd wake_;  // an eventfd, readable once Close was called

  Mutex mu_;
  CondVar idle_;                 // signalled when users_ drops to 0
  UniqueFd fd_ GUARDED_BY(mu_);  // released by Close once no call uses it
  bool closed_ GUARDED_BY(mu_) = false;
  int users_ GUARDED_BY(mu_) = 0;  // Read and Write calls in progress
};

Result<int> SerialPort::Enter(std::string_view op) {
  MutexLock lock(&mu_);
  if (closed_) return ClosedError(op);
  ++users_;
  return fd_.get();
}

void SerialPort::Leave() {
  MutexLock lock(&mu_);
  if (--users_ == 0) idle_.SignalAll();
}

Result<void> SerialPort::Await(int fd, short events, std::string_view op) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::PathError(op, device_, errno);
    }
    if (p[1].revents != 0) return ClosedError(op);
    // A hang-up or error is ready too: the read or write then tells which.
    if (p[0].revents != 0) return Ok();
  }
}

Result<size_t> SerialPort::Read(char* buf, size_t n) {
  BRM_ASSIGN_OR_RETURN(int fd, Enter("read"));
  struct Leaver {
    SerialPort* p;
    ~Leaver() { p->Leave(); }
  } leaver{this};
  for (;;) {
    BRM_RETURN_IF_ERROR(Await(fd, POLLIN, "read"));
    ssize_t got = ::read(fd, buf, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return Error("read " + device_ + ": EOF");
    if (errno == EAGAIN || errno == EINTR) continue;
    return Error::PathError("read", device_, errno);
  }
}

Result<void> SerialPort::Write(std::string_view data) {
  BRM_ASSIGN_OR_RETURN(int fd, Enter("write"));
  struct Leaver {
    SerialPort* p;
    ~Leaver() { p->Leave(); }
  } leaver{this};
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) {
      return Error::PathError("write", device_, errno);
    }
    BRM_RETURN_IF_ERROR(Await(fd, POLLOUT, "write"));
  }
  return Ok();
}

void SerialPort::Close() {
  MutexLock lock(&mu_);
  if (closed_) return;
  closed_ = true;
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  while (users_ > 0) idle_.Wait(&mu_);
  fd_.reset();
}

// True iff the line settings that the driver depends on are in place: raw
// bytes both ways, 8 data bits, no parity, one stop bit, no flow control.
// The speed is not checked: a pseudo-terminal accepts it and ignores it.
bool IsRawLine(const termios& t) {
  const tcflag_t in_translation =
      IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF;
  if ((t.c_iflag & in_translation) != 0) return false;
  if ((t.c_oflag & OPOST) != 0) return false;
  if ((t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) != 0) return false;
  if ((t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != CS8) return false;
  return true;
}

// "ttyUSB10" sorts after "ttyUSB2": the trailing digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    return std::pair(std::string_view(s).substr(0, i),
                     std::string_view(s).substr(i));
  };
  auto [pa, na] = split(a);
  auto [pb, nb] = split(b);
  if (pa != pb) return pa < pb;
  if (na.size() != nb.size()) return na.size() < nb.size();
  return na < nb;
}

bool IsUsbSerialName(std::string_view name) {
  for (std::string_view prefix : {"ttyUSB", "ttyACM"}) {
    if (name.size() > prefix.size() &&
        name.substr(0, prefix.size()) == prefix &&
        std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()),
                    name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// The names in dir that keep passes, sorted by less. A folder that does not
// exist holds none.
template <typename Keep, typename Less>
Result<std::vector<std::string>> Entries(const std::string& dir, Keep keep,
                                         Less less) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return names;
    return Error::PathError("open", dir, errno);
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !keep(name)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), less);
  return names;
}

}  // namespace

Result<std::vector<std::string>> ListPortsIn(const std::string& dev_dir) {
  std::vector<std::string> ports;
  const std::string by_id = dev_dir + "/serial/by-id";
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> links,
                       Entries(
                           by_id, [](const std::string&) { return true; },
                           std::less<std::string>()));
  for (const std::string& l : links) ports.push_back(by_id + "/" + l);
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> ttys,
                       Entries(dev_dir, IsUsbSerialName, NaturalLess));
  for (const std::string& t : ttys) ports.push_back(dev_dir + "/" + t);
  return ports;
}

Result<std::vector<std::string>> Ports() { return ListPortsIn("/dev"); }

Result<std::shared_ptr<Stream>> OpenSerial(const std::string& device) {
  BRM_ASSIGN_OR_RETURN(UniqueFd fd,
                       OpenFile(device, O_RDWR | O_NOCTTY | O_NONBLOCK));
  termios t{};
  if (::tcgetattr(fd.get(), &t) != 0) {
    return Error::PathError("open", device, errno);
  }
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B19200);
  ::cfsetospeed(&t, B19200);
  // tcsetattr succeeds when any one of the changes took, so the settings are
  // read back and checked.
  if (::tcsetattr(fd.get(), TCSANOW, &t) != 0) {
    return Error::PathError("set up", device, errno);
  }
  termios got{};
  if (::tcgetattr(fd.get(), &got) != 0) {
    return Error::PathError("set up", device, errno);
  }
  if (!IsRawLine(got)) {
    return Error("set up " + device + ": the line settings did not take");
  }
  // Whatever the device sent before it was opened belongs to no command.
  ::tcflush(fd.get(), TCIOFLUSH);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return Error::Syscall("eventfd", errno);
  return std::shared_ptr<Stream>(
      std::make_shared<SerialPort>(device, std::move(fd), std::move(wake)));
}

}  // namespace brm::rockblock
