#pragma once
// The I/O manager's front end, as an application reaches a device: open by name,
// one FILE_OBJECT per open, requests sent on the handle synchronously or
// asynchronously, and close.
//
// Open (OpenFile) takes the names CreateFile takes: "\\.\COM5" and "\\?\..." stand
// for "\??\COM5" and "\??\...", a bare "COM5" for "\??\COM5", and a name starting
// with a backslash is a kernel name ("\DosDevices\COM5", "\Device\Mirecom1"). The
// name is followed through symbolic links (and an enabled device interface's name
// to its physical device object); the create goes to the top of that device's stack
// at PASSIVE_LEVEL, carrying the new FILE_OBJECT. Before it is sent:
// - no such name: STATUS_OBJECT_NAME_NOT_FOUND;
// - the device still has DO_DEVICE_INITIALIZING: STATUS_NO_SUCH_DEVICE;
// - a device the PnpManager manages that has not started, or was removed:
//   STATUS_NO_SUCH_DEVICE; one surprise-removed: STATUS_DELETE_PENDING;
// - a DO_EXCLUSIVE device with a handle open: STATUS_ACCESS_DENIED.
// A failed create leaves no handle, and no cleanup or close follows it.
//
// Close sends IRP_MJ_CLEANUP, waits until every request of the handle has completed,
// then sends IRP_MJ_CLOSE; then the Plug and Play manager hears of it (a
// surprise-removed device is removed once its last handle is closed).
//
// Requests carry the file object in their stack location and are sent at
// PASSIVE_LEVEL; their buffers are set up as request_buffers.h says. Requests still
// pending when the handle is destroyed are waited for by its close.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/device_object.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/request_buffers.h"

namespace kmodel {

inline constexpr ULONG kFileOpen = 1;  // the create disposition in Create.Options' top byte

// A request sent on a handle.
class FileRequest {
 public:
  // Drives the model until the request completes (see IoRequest::Wait).
  bool Wait(std::optional<int64_t> timeout = std::nullopt);
  BOOLEAN Cancel();
  bool Completed() const;
  // What the dispatch routine returned.
  NTSTATUS DispatchStatus() const { return dispatchStatus_; }
  NTSTATUS Status() const;
  ULONG_PTR Information() const;
  // The caller's output once complete (see OutputAfterCompletion).
  std::vector<UCHAR> Output() const;
  PIRP Irp() { return request_.Irp(); }

 private:
  friend class FileHandle;
  FileRequest(PDEVICE_OBJECT target, UCHAR major, UCHAR minor) : request_(target, major, minor) {}
  IoRequest request_;
  TransferMethod method_ = TransferMethod::Buffered;
  CallerBuffers caller_;
  NTSTATUS dispatchStatus_ = STATUS_PENDING;
};

// The outcome of a synchronous request.
struct FileResult {
  NTSTATUS status;
  ULONG_PTR information;
  std::vector<UCHAR> output;
};

class FileHandle;
struct Opened {
  NTSTATUS status;
  std::unique_ptr<FileHandle> handle;
};

// createOptions: the low 24 bits of Create.Options (FILE_DIRECTORY_FILE, ...).
Opened OpenFile(const std::u16string& name, ULONG createOptions = 0);

class FileHandle {
 public:
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  PFILE_OBJECT FileObject() { return &file_; }
  // The device the name led to (the file object's device).
  PDEVICE_OBJECT Device() const { return device_; }
  bool IsOpen() const { return open_; }
  // Cleanup, then close once the handle's requests are done; returns the close's status.
  NTSTATUS Close();

  std::shared_ptr<FileRequest> ReadAsync(ULONG length);
  std::shared_ptr<FileRequest> WriteAsync(std::vector<UCHAR> data);
  std::shared_ptr<FileRequest> DeviceControlAsync(ULONG ioControlCode, std::vector<UCHAR> input,
                                                  ULONG outputLength, bool internal = false);
  std::shared_ptr<FileRequest> QueryInformationAsync(FILE_INFORMATION_CLASS infoClass,
                                                     ULONG length);
  std::shared_ptr<FileRequest> SetInformationAsync(FILE_INFORMATION_CLASS infoClass,
                                                   std::vector<UCHAR> data);
  std::shared_ptr<FileRequest> FlushAsync();

  FileResult Read(ULONG length);
  FileResult Write(std::vector<UCHAR> data);
  FileResult DeviceControl(ULONG ioControlCode, std::vector<UCHAR> input, ULONG outputLength,
                           bool internal = false);
  FileResult QueryInformation(FILE_INFORMATION_CLASS infoClass, ULONG length);
  FileResult SetInformation(FILE_INFORMATION_CLASS infoClass, std::vector<UCHAR> data);
  FileResult Flush();

  // The records the I/O manager fills for the caller (status, record).
  std::pair<NTSTATUS, FILE_STANDARD_INFORMATION> QueryStandard();
  std::pair<NTSTATUS, FILE_POSITION_INFORMATION> QueryPosition();
  NTSTATUS SetPosition(LONGLONG offset);
  NTSTATUS SetEndOfFile(LONGLONG end);

 private:
  friend Opened OpenFile(const std::u16string& name, ULONG createOptions);
  FileHandle(PDEVICE_OBJECT device, std::u16string name);
  std::shared_ptr<FileRequest> Start(UCHAR major, UCHAR minor, TransferMethod method,
                                     CallerBuffers buffers, bool controlRequest,
                                     const std::function<void(IO_STACK_LOCATION&)>& fill);
  static FileResult Finish(const std::shared_ptr<FileRequest>& request);
  // Sends a create, cleanup or close on this file and waits for it.
  NTSTATUS SendFileRequest(UCHAR major, ULONG createOptions = 0);

  PDEVICE_OBJECT device_;
  std::u16string name_;
  FILE_OBJECT file_{};
  bool open_ = false;
  std::vector<std::shared_ptr<FileRequest>> requests_;
};

}  // namespace kmodel
