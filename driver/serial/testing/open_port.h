#pragma once
// For tests: a started device whose port is open, set up directly as device creation
// and open leave it; and a bulk-OUT stand-in that records what the driver sends and
// ends each transfer at once. The model's test controls appear here only by name;
// tests include their headers (the definitions live in open_port_test.cpp).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <memory>

#include "driver/framework/device_extension.h"
#include "kernel/model/options.h"

namespace kmodel {
class Kernel;
}

namespace serial_test {

// Bytes sent on the bulk-OUT pipe through StartBulkWrite, in order.
std::vector<UCHAR>& SentBytes();
// When set, StartBulkWrite refuses (nothing sent) with this status.
NTSTATUS& StartBulkWriteFailure();
// Writes whose transfer is under way, oldest first; a flow character's transfer ends
// at once. EndWrite ends the oldest with status after bytes.
std::vector<PIRP>& WritesInFlight();
void EndWrite(PDEVICE_EXTENSION extension, NTSTATUS status, ULONG_PTR bytes);

struct Reply {
  NTSTATUS status;
  ULONG_PTR information;
  std::vector<UCHAR> data;
  CCHAR boost;
  bool completed;
};

template <typename T>
std::vector<UCHAR> Bytes(const T& value) {
  std::vector<UCHAR> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

template <typename T>
T As(const Reply& reply) {
  T value{};
  std::memcpy(&value, reply.data.data(), sizeof value);
  return value;
}

class OpenPortTest : public ::testing::Test {
 protected:
  explicit OpenPortTest(kmodel::KernelOptions options = {});
  ~OpenPortTest() override;
  void SetUp() override;
  void TearDown() override;

  // A control request sent as the I/O manager would, buffered, with an output buffer
  // of outLength bytes (at least as large as the input).
  Reply Control(ULONG code, const std::vector<UCHAR>& input = {}, ULONG outLength = 0,
                UCHAR major = IRP_MJ_DEVICE_CONTROL);

  kmodel::Kernel& Kernel() { return *kernel_; }

  std::unique_ptr<kmodel::Kernel> kernel_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  PDEVICE_EXTENSION extension_ = nullptr;
};

}  // namespace serial_test
