// The serial layer of a platform without serial ports.
#include <gtest/gtest.h>

#include "rockblock/errors.h"
#include "rockblock/serial.h"

namespace brm::rockblock {
namespace {

TEST(NoSerialLayerTest, BothEntryPointsSayPortsAreNotSupported) {
  Result<std::vector<std::string>> ports = Ports();
  ASSERT_FALSE(ports.ok());
  EXPECT_TRUE(ports.error().Is(ErrUnsupported));
  EXPECT_EQ(ports.error().text(),
            "RockBLOCK serial ports are not supported here");
  Result<std::shared_ptr<Stream>> opened = OpenSerial("/dev/ttyUSB0");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().Is(ErrUnsupported));
}

}  // namespace
}  // namespace brm::rockblock
