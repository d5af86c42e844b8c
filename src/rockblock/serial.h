// The serial line to a RockBLOCK modem, as the modem driver and the hub see
// it, and the platform's two entry points to it.
//
// A Stream is one open serial device: Read blocks until at least one byte has
// arrived and returns what is there; Write sends a whole command line or
// binary block; Close ends the stream, and a Read or Write blocked in another
// thread then returns an error at once. Any failed Read or Write means the
// modem is gone. Streams are shared between the hub, which closes them, and
// the driver's reader task, so every method may be called from any thread.
//
// The hub never opens a device itself: it is handed an Opener and a
// PortLister. Each platform supplies its own pair as Ports and OpenSerial
// (serial_linux.cpp on Linux); a platform without a serial layer answers both
// with ErrUnsupported ("RockBLOCK serial ports are not supported here").
#ifndef BRM_ROCKBLOCK_SERIAL_H_
#define BRM_ROCKBLOCK_SERIAL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::rockblock {

class Stream {
 public:
  virtual ~Stream() = default;

  // Blocks until at least one byte is available and copies up to n bytes to
  // buf; returns how many (never 0). An error when the line failed, the
  // device went away or the stream was closed.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Writes all of data.
  virtual Result<void> Write(std::string_view data) = 0;
  // Ends the stream and wakes a blocked Read or Write. Idempotent.
  virtual void Close() = 0;
};

// Opens a serial device by name.
using Opener =
    std::function<Result<std::shared_ptr<Stream>>(const std::string& device)>;
// Lists the serial device names that the user may pick.
using PortLister = std::function<Result<std::vector<std::string>>()>;

// The platform's port lister. On Linux: the links in /dev/serial/by-id (in
// name order), then /dev/ttyUSB* and /dev/ttyACM* (in natural order:
// ttyUSB2 before ttyUSB10). A missing folder lists nothing.
Result<std::vector<std::string>> Ports();

// The platform's Opener. On Linux it opens the device without making it the
// controlling terminal and sets the line to 19200 baud, 8 data bits, no
// parity, 1 stop bit, no flow control and no byte translation at all (SBD
// frames carry CR, XON and XOFF bytes).
Result<std::shared_ptr<Stream>> OpenSerial(const std::string& device);

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_SERIAL_H_
