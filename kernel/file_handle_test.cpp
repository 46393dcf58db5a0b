// The I/O manager's front end: opening by name, the requests a driver receives on a
// handle and in which order, and how their buffers are set up and copied back.
#include "kernel/testing/file_handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/model/device_table.h"
#include "kernel/model/text.h"
#include "kernel/testing/bus_driver.h"
#include "kernel/testing/managed_device.h"

namespace {

using kmodel::FileHandle;
using kmodel::OpenFile;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

class FileHandleTest : public ::testing::Test {
 public:
  explicit FileHandleTest(kmodel::RecordingOptions options = {}) : world_(options) {
    kernel_.Registry().SetValue(kmodel::BusDriver::HardwareKeyPath(pdo_),
                                kmodel::StringValue(u"PortName", u"COM5"));
  }

  void Plug() {
    ASSERT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
    driver_.ClearLog();
  }
  PDEVICE_OBJECT Fdo() { return pdo_->AttachedDevice; }
  std::u16string FdoName() { return kmodel::Widen(kmodel::DeviceTable::NameOf(Fdo())); }
  std::vector<UCHAR> FileMajors() {
    std::vector<UCHAR> majors;
    for (UCHAR major : driver_.Majors()) {
      if (major != IRP_MJ_PNP && major != IRP_MJ_POWER) majors.push_back(major);
    }
    return majors;
  }

  kmodel::ManagedDevice world_;
  kmodel::Kernel& kernel_ = world_.kernel;
  kmodel::BusDriver& bus_ = world_.bus;
  kmodel::RecordingDriver& driver_ = world_.driver;
  kmodel::PnpManager& pnp_ = world_.pnp;
  PDEVICE_OBJECT pdo_ = world_.pdo;
};

const std::vector<UCHAR> kOpenAndClose{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE};

TEST_F(FileHandleTest, EveryNameOfTheDeviceOpensItWithOneFileObjectFromCreateToClose) {
  Plug();
  static const GUID kClass{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  UNICODE_STRING interfaceName{};
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kClass, nullptr, &interfaceName), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(&interfaceName, TRUE), STATUS_SUCCESS);
  std::u16string interface = kmodel::FromUnicode(&interfaceName);
  std::u16string userInterface = u"\\\\?\\" + interface.substr(4);
  for (const std::u16string& name : {std::u16string(u"\\\\.\\COM5"), std::u16string(u"COM5"),
                                     std::u16string(u"\\DosDevices\\com5"),
                                     std::u16string(u"\\??\\COM5"), FdoName(), userInterface}) {
    SCOPED_TRACE(kmodel::Narrow(name));
    driver_.ClearLog();
    kmodel::Opened opened = OpenFile(name);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);
    PFILE_OBJECT file = opened.handle->FileObject();
    EXPECT_EQ(opened.handle->Close(), STATUS_SUCCESS);
    EXPECT_EQ(FileMajors(), kOpenAndClose);
    for (const kmodel::ReceivedRequest& request : driver_.Log()) {
      EXPECT_EQ(request.file, file);
      EXPECT_EQ(request.irql, PASSIVE_LEVEL);
    }
  }
  IoSetDeviceInterfaceState(&interfaceName, FALSE);
  RtlFreeUnicodeString(&interfaceName);
}

TEST_F(FileHandleTest, OpensTheKernelRefusesNeverReachTheDriver) {
  struct Case {
    const char* name;
    std::function<void(FileHandleTest&)> setUp;
    std::u16string open;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"no such name", [](auto& t) { t.Plug(); }, u"\\\\.\\COM9", STATUS_OBJECT_NAME_NOT_FOUND},
      {"added, not started", [](auto& t) { t.pnp_.AddDevice(t.pdo_); }, u"COM5",
       STATUS_NO_SUCH_DEVICE},
      {"still initializing",
       [](auto& t) {
         t.Plug();
         t.Fdo()->Flags |= DO_DEVICE_INITIALIZING;
       },
       u"COM5", STATUS_NO_SUCH_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (Fdo()) pnp_.Remove(pdo_);
    c.setUp(*this);
    driver_.ClearLog();
    kmodel::Opened opened = OpenFile(c.open);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.handle, nullptr);
    EXPECT_TRUE(FileMajors().empty());
    if (Fdo()) Fdo()->Flags &= ~DO_DEVICE_INITIALIZING;
  }
}

TEST_F(FileHandleTest, AnExclusiveDeviceAdmitsOneHandleAtATime) {
  Plug();
  kmodel::Opened first = OpenFile(u"COM5");
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(OpenFile(u"COM5").status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(OpenFile(FdoName()).status, STATUS_ACCESS_DENIED);
  first.handle->Close();
  EXPECT_EQ(OpenFile(u"COM5").status, STATUS_SUCCESS);
  EXPECT_EQ(FileMajors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE,
                                              IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

class SharedDeviceTest : public FileHandleTest {
 protected:
  SharedDeviceTest() : FileHandleTest({DO_BUFFERED_IO, false, false}) {}
};

TEST_F(SharedDeviceTest, ADeviceThatIsNotExclusiveAdmitsSeveralHandles) {
  Plug();
  kmodel::Opened first = OpenFile(u"COM5");
  kmodel::Opened second = OpenFile(u"COM5");
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_NE(first.handle->FileObject(), second.handle->FileObject());
}

TEST_F(FileHandleTest, AFailedCreateLeavesNoHandleAndNoCleanupOrClose) {
  Plug();
  driver_.SetHandler(IRP_MJ_CREATE, [](PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_NOT_A_DIRECTORY);
  });
  EXPECT_EQ(OpenFile(u"COM5", FILE_DIRECTORY_FILE).status, STATUS_NOT_A_DIRECTORY);
  EXPECT_EQ(FileMajors(), std::vector<UCHAR>{IRP_MJ_CREATE});
  EXPECT_EQ(Fdo()->ReferenceCount, 0);
  driver_.SetHandler(IRP_MJ_CREATE, {});
  EXPECT_EQ(OpenFile(u"COM5").status, STATUS_SUCCESS);
}

TEST_F(FileHandleTest, CloseComesOnlyAfterTheHandlesRequestsHaveCompleted) {
  Plug();
  std::vector<std::string> events;
  driver_.SetHandler(IRP_MJ_READ, [&](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    kernel_.ScheduleAfter(kmodel::Milliseconds(5), [&events, irp] {
      events.push_back("read completed");
      Complete(irp, STATUS_SUCCESS);
    });
    return STATUS_PENDING;
  });
  driver_.SetHandler(IRP_MJ_CLEANUP, [&](PDEVICE_OBJECT, PIRP irp) {
    events.push_back("cleanup");
    return Complete(irp, STATUS_SUCCESS);
  });
  driver_.SetHandler(IRP_MJ_CLOSE, [&](PDEVICE_OBJECT, PIRP irp) {
    events.push_back("close");
    return Complete(irp, STATUS_SUCCESS);
  });
  kmodel::Opened opened = OpenFile(u"COM5");
  std::shared_ptr<kmodel::FileRequest> read = opened.handle->ReadAsync(4);
  EXPECT_EQ(read->DispatchStatus(), STATUS_PENDING);
  opened.handle->Close();
  EXPECT_EQ(events, (std::vector<std::string>{"cleanup", "read completed", "close"}));
}

TEST_F(FileHandleTest, ARequestSentAsynchronouslyCanBeCancelled) {
  Plug();
  driver_.SetHandler(IRP_MJ_WRITE, [](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
      IoReleaseCancelSpinLock(cancelled->CancelIrql);
      Complete(cancelled, STATUS_CANCELLED);
    });
    return STATUS_PENDING;
  });
  kmodel::Opened opened = OpenFile(u"COM5");
  std::shared_ptr<kmodel::FileRequest> write = opened.handle->WriteAsync({1, 2, 3});
  EXPECT_FALSE(write->Completed());
  EXPECT_TRUE(write->Cancel());
  ASSERT_TRUE(write->Wait());
  EXPECT_EQ(write->Status(), STATUS_CANCELLED);
}

TEST_F(FileHandleTest, ASurpriseRemovedDeviceIsRemovedWhenItsLastHandleCloses) {
  Plug();
  kmodel::Opened opened = OpenFile(u"COM5");
  EXPECT_EQ(pnp_.RemoveDevice(pdo_), STATUS_DEVICE_BUSY);
  EXPECT_EQ(pnp_.SurpriseRemove(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(OpenFile(FdoName()).status, STATUS_DELETE_PENDING);
  EXPECT_EQ(driver_.Minors(IRP_MJ_PNP), std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL});
  opened.handle->Close();
  EXPECT_EQ(driver_.Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_PNP, IRP_MJ_CLEANUP,
                                                  IRP_MJ_CLOSE, IRP_MJ_PNP}));
  EXPECT_EQ(driver_.Minors(IRP_MJ_PNP),
            (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
  EXPECT_EQ(Fdo(), nullptr);
}

// What a driver saw of a request's buffers.
struct Seen {
  bool systemBuffer = false;
  bool userBuffer = false;
  bool type3Input = false;
  std::vector<UCHAR> input;
};

struct BufferCase {
  const char* name;
  ULONG deviceFlags;
  UCHAR major;
  ULONG ioControlCode;
  std::vector<UCHAR> input;
  ULONG outputLength;
  ULONG_PTR information;
  NTSTATUS status;
  Seen expected;
  size_t outputBytes;
};

constexpr ULONG Code(ULONG method) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, method, FILE_ANY_ACCESS);
}

class BufferedIoTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferedIoTest, BuffersFollowTheDeviceFlagsAndTheControlCodeAndOutputFollowsInformation) {
  const BufferCase& c = GetParam();
  kmodel::ManagedDevice world({c.deviceFlags, true, false});
  kmodel::RecordingDriver& driver = world.driver;
  PDEVICE_OBJECT pdo = world.pdo;
  ASSERT_EQ(world.pnp.Plug(pdo), STATUS_SUCCESS);
  Seen seen;
  driver.SetHandler(c.major, [&](PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    seen.systemBuffer = irp->AssociatedIrp.SystemBuffer != nullptr;
    seen.userBuffer = irp->UserBuffer != nullptr;
    bool control = c.major == IRP_MJ_DEVICE_CONTROL;
    seen.type3Input = control && stack->Parameters.DeviceIoControl.Type3InputBuffer != nullptr;
    const void* in = seen.type3Input     ? stack->Parameters.DeviceIoControl.Type3InputBuffer
                     : seen.systemBuffer ? irp->AssociatedIrp.SystemBuffer
                                         : irp->UserBuffer;
    if (in) {
      const auto* bytes = static_cast<const UCHAR*>(in);
      seen.input.assign(bytes, bytes + c.input.size());
    }
    // The driver answers with 0xA0, 0xA1, ... in the buffer its output goes to.
    bool buffered = control ? (c.ioControlCode & 3) == METHOD_BUFFERED : seen.systemBuffer;
    auto* out = static_cast<UCHAR*>(buffered ? irp->AssociatedIrp.SystemBuffer : irp->UserBuffer);
    if (c.major == IRP_MJ_WRITE) out = nullptr;
    for (ULONG i = 0; out && i < c.outputLength; ++i) out[i] = static_cast<UCHAR>(0xA0 + i);
    return Complete(irp, c.status, c.information);
  });
  kmodel::Opened opened =
      OpenFile(kmodel::Widen(kmodel::DeviceTable::NameOf(pdo->AttachedDevice)));
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  kmodel::FileResult result{};
  switch (c.major) {
    case IRP_MJ_READ:
      result = opened.handle->Read(c.outputLength);
      break;
    case IRP_MJ_WRITE:
      result = opened.handle->Write(c.input);
      break;
    default:
      result = opened.handle->DeviceControl(c.ioControlCode, c.input, c.outputLength);
      break;
  }
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(seen.systemBuffer, c.expected.systemBuffer);
  EXPECT_EQ(seen.userBuffer, c.expected.userBuffer);
  EXPECT_EQ(seen.type3Input, c.expected.type3Input);
  EXPECT_EQ(seen.input, c.expected.input);
  std::vector<UCHAR> expectedOutput;
  for (size_t i = 0; i < c.outputBytes; ++i) expectedOutput.push_back(static_cast<UCHAR>(0xA0 + i));
  EXPECT_EQ(result.output, expectedOutput);
}

const std::vector<UCHAR> kIn{1, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedIoTest,
    ::testing::Values(
        BufferCase{"buffered read", DO_BUFFERED_IO, IRP_MJ_READ, 0, {}, 8, 5, STATUS_SUCCESS,
                   {true, false, false, {}}, 5},
        BufferCase{"buffered read that fails", DO_BUFFERED_IO, IRP_MJ_READ, 0, {}, 4, 4,
                   STATUS_UNSUCCESSFUL, {true, false, false, {}}, 0},
        BufferCase{"buffered read with a warning", DO_BUFFERED_IO, IRP_MJ_READ, 0, {}, 4, 2,
                   STATUS_BUFFER_OVERFLOW, {true, false, false, {}}, 2},
        BufferCase{"neither read", 0, IRP_MJ_READ, 0, {}, 8, 3, STATUS_SUCCESS,
                   {false, true, false, {}}, 3},
        BufferCase{"buffered write", DO_BUFFERED_IO, IRP_MJ_WRITE, 0, kIn, 0, 3, STATUS_SUCCESS,
                   {true, false, false, kIn}, 0},
        BufferCase{"neither write", 0, IRP_MJ_WRITE, 0, kIn, 0, 3, STATUS_SUCCESS,
                   {false, true, false, kIn}, 0},
        BufferCase{"METHOD_BUFFERED control", 0, IRP_MJ_DEVICE_CONTROL, Code(METHOD_BUFFERED),
                   kIn, 8, 6, STATUS_SUCCESS, {true, false, false, kIn}, 6},
        BufferCase{"METHOD_BUFFERED control without buffers", DO_BUFFERED_IO,
                   IRP_MJ_DEVICE_CONTROL, Code(METHOD_BUFFERED), {}, 0, 0, STATUS_SUCCESS,
                   {false, false, false, {}}, 0},
        BufferCase{"METHOD_NEITHER control on a buffered device", DO_BUFFERED_IO,
                   IRP_MJ_DEVICE_CONTROL, Code(METHOD_NEITHER), kIn, 8, 2, STATUS_SUCCESS,
                   {false, true, true, kIn}, 2}),
    [](const auto& testCase) {
      std::string name = testCase.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(FileHandleTest, InformationRecordsTravelInTheSystemBuffer) {
  Plug();
  struct Got {
    FILE_INFORMATION_CLASS infoClass;
    ULONG length;
    std::vector<UCHAR> data;
  };
  std::vector<Got> got;
  auto record = [&](PIRP irp, bool query) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = query ? stack->Parameters.QueryFile.Length : stack->Parameters.SetFile.Length;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    got.push_back({query ? stack->Parameters.QueryFile.FileInformationClass
                         : stack->Parameters.SetFile.FileInformationClass,
                   length, std::vector<UCHAR>(buffer, buffer + length)});
    if (query) {
      if (stack->Parameters.QueryFile.FileInformationClass == FileStandardInformation) {
        auto* standard = static_cast<PFILE_STANDARD_INFORMATION>(irp->AssociatedIrp.SystemBuffer);
        standard->NumberOfLinks = 1;
        standard->EndOfFile.QuadPart = 0;
      } else {
        static_cast<PFILE_POSITION_INFORMATION>(irp->AssociatedIrp.SystemBuffer)
            ->CurrentByteOffset.QuadPart = 0;
      }
    }
    return Complete(irp, STATUS_SUCCESS, query ? length : 0);
  };
  driver_.SetHandler(IRP_MJ_QUERY_INFORMATION,
                     [&](PDEVICE_OBJECT, PIRP irp) { return record(irp, true); });
  driver_.SetHandler(IRP_MJ_SET_INFORMATION,
                     [&](PDEVICE_OBJECT, PIRP irp) { return record(irp, false); });
  kmodel::Opened opened = OpenFile(u"COM5");
  auto [standardStatus, standard] = opened.handle->QueryStandard();
  EXPECT_EQ(standardStatus, STATUS_SUCCESS);
  EXPECT_EQ(standard.NumberOfLinks, 1u);
  EXPECT_EQ(opened.handle->QueryPosition().first, STATUS_SUCCESS);
  EXPECT_EQ(opened.handle->SetPosition(0x0102), STATUS_SUCCESS);
  EXPECT_EQ(opened.handle->SetEndOfFile(7), STATUS_SUCCESS);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].infoClass, FileStandardInformation);
  EXPECT_EQ(got[0].length, sizeof(FILE_STANDARD_INFORMATION));
  EXPECT_EQ(got[1].infoClass, FilePositionInformation);
  EXPECT_EQ(got[1].length, sizeof(FILE_POSITION_INFORMATION));
  EXPECT_EQ(got[2].infoClass, FilePositionInformation);
  EXPECT_EQ(got[2].data, (std::vector<UCHAR>{0x02, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got[3].infoClass, FileEndOfFileInformation);
  EXPECT_EQ(got[3].data, (std::vector<UCHAR>{7, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
