// Query and set information, and system control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/framework/device_extension.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

// One query or set request: the major function and information class sent, the buffer length the
// request admits, and the status and Information byte count expected back.
struct InformationCase {
  const char* name;
  UCHAR major;
  FILE_INFORMATION_CLASS informationClass;
  ULONG bufferLength;
  NTSTATUS status;
  ULONG_PTR information;
};

class InformationTest : public ::testing::TestWithParam<InformationCase> {};

TEST_P(InformationTest, AnswersByClassWithinTheCallersBuffer) {
  const InformationCase& param = GetParam();
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  kmodel::IoRequest request(stack.Fdo(), param.major);
  // One byte more than the request admits, to see nothing is written past it.
  request.SetSystemBuffer(std::vector<UCHAR>(param.bufferLength + 1, 0xAA), 0);
  if (param.major == IRP_MJ_QUERY_INFORMATION) {
    request.Stack().Parameters.QueryFile.Length = param.bufferLength;
    request.Stack().Parameters.QueryFile.FileInformationClass = param.informationClass;
  } else {
    request.Stack().Parameters.SetFile.Length = param.bufferLength;
    request.Stack().Parameters.SetFile.FileInformationClass = param.informationClass;
  }
  EXPECT_EQ(request.Send(), param.status);
  EXPECT_EQ(request.Status(), param.status);
  EXPECT_EQ(request.Information(), param.information);
  EXPECT_EQ(request.Boost(), IO_NO_INCREMENT);
  // Exactly the first Information bytes must be zeroed; every later byte, the spare one included,
  // keeps 0xAA, so a 24-byte answer leaves bytes 24 and up as they were.
  std::vector<UCHAR> buffer = request.SystemBuffer();
  for (size_t i = 0; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], i < param.information ? 0 : 0xAA) << "byte " << i;
  }
}

// FILE_STANDARD_INFORMATION takes 24 bytes and FILE_POSITION_INFORMATION 8, so lengths of 23 and 4
// are refused with nothing written; setting end of file succeeds but reports 0 bytes.
const InformationCase kInformationCases[] = {
    {"Standard", IRP_MJ_QUERY_INFORMATION, FileStandardInformation, 24, STATUS_SUCCESS, 24},
    {"StandardShortBuffer", IRP_MJ_QUERY_INFORMATION, FileStandardInformation, 23,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"Position", IRP_MJ_QUERY_INFORMATION, FilePositionInformation, 8, STATUS_SUCCESS, 8},
    {"PositionShortBuffer", IRP_MJ_QUERY_INFORMATION, FilePositionInformation, 4,
     STATUS_BUFFER_TOO_SMALL, 0},
    {"QueryBasic", IRP_MJ_QUERY_INFORMATION, FileBasicInformation, 40, STATUS_INVALID_PARAMETER, 0},
    {"SetEndOfFile", IRP_MJ_SET_INFORMATION, FileEndOfFileInformation, 8, STATUS_SUCCESS, 0},
    {"SetAllocation", IRP_MJ_SET_INFORMATION, FileAllocationInformation, 8,
     STATUS_INVALID_PARAMETER, 0},
};

// Each case's name is appended to the test name, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, InformationTest, ::testing::ValuesIn(kInformationCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Sends a standard-information query with a 24-byte buffer and returns the status the request
// completed with, not the value Send returned.
NTSTATUS QueryStandard(PDEVICE_OBJECT fdo) {
  kmodel::IoRequest request(fdo, IRP_MJ_QUERY_INFORMATION);
  request.SetSystemBuffer({}, 24);
  request.Stack().Parameters.QueryFile.Length = 24;
  request.Stack().Parameters.QueryFile.FileInformationClass = FileStandardInformation;
  request.Send();
  return request.Status();
}

// Before start the readiness check refuses with STATUS_UNSUCCESSFUL; with SERIAL_ERROR_ABORT set,
// a pending error flag cancels the query until the flags are cleared; after surprise removal it
// fails with STATUS_DELETE_PENDING.
TEST(InformationStateTest, IsRefusedBeforeStartAfterRemovalAndUnderErrorAbort) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  EXPECT_EQ(QueryStandard(stack.Fdo()), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  PDEVICE_EXTENSION extension = stack.Extension();
  extension->PortHandFlow.ControlHandShake |= SERIAL_ERROR_ABORT;
  extension->ErrorFlags = SERIAL_ERROR_FRAMING;
  EXPECT_EQ(QueryStandard(stack.Fdo()), STATUS_CANCELLED);
  extension->ErrorFlags = 0;
  EXPECT_EQ(QueryStandard(stack.Fdo()), STATUS_SUCCESS);
  ASSERT_EQ(stack.Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(QueryStandard(stack.Fdo()), STATUS_DELETE_PENDING);
}

NTSTATUS SendSystemControl(PDEVICE_OBJECT fdo) {
  kmodel::IoRequest request(fdo, IRP_MJ_SYSTEM_CONTROL);
  // The bus driver below answers with the status the request came with.
  request.Irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  request.Send();
  // The request goes down the stack, so its status is read only after Wait reports that it
  // completed.
  EXPECT_TRUE(request.Wait());
  return request.Status();
}

TEST(SystemControlTest, GoesDownBeforeStartAndIsRefusedOnceRemovalHasBegun) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  // Unlike the information requests, system control is passed down before start as well.
  EXPECT_EQ(SendSystemControl(stack.Fdo()), STATUS_NOT_SUPPORTED);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  EXPECT_EQ(SendSystemControl(stack.Fdo()), STATUS_NOT_SUPPORTED);
  ASSERT_EQ(stack.Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(SendSystemControl(stack.Fdo()), STATUS_DELETE_PENDING);
  // Only the device's bias reference remains, which shows the refused request let its own
  // reference go.
  EXPECT_EQ(stack.Extension()->OutstandingIo, 1);
}

}  // namespace
