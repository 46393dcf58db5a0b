#include "kernel/testing/file_handle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/model/kernel_state.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/testing/pnp_manager.h"

namespace kmodel {
namespace {

// Opens check and take the exclusive right under one lock.
std::mutex openMutex;

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The kernel's name for a name CreateFile takes.
std::u16string KernelName(const std::u16string& name) {
  if (StartsWith(name, u"\\\\.\\") || StartsWith(name, u"\\\\?\\")) {
    return u"\\??\\" + name.substr(4);
  }
  if (StartsWith(name, u"\\")) return name;
  return u"\\??\\" + name;
}

// The devices from device up to the top of its stack.
std::vector<PDEVICE_OBJECT> StackFrom(PDEVICE_OBJECT device) {
  std::lock_guard guard(State().devices.Mutex());
  std::vector<PDEVICE_OBJECT> stack;
  for (PDEVICE_OBJECT at = device; at; at = at->AttachedDevice) stack.push_back(at);
  return stack;
}

}  // namespace

bool FileRequest::Wait(std::optional<int64_t> timeout) {
  return request_.Wait(timeout);
}
BOOLEAN FileRequest::Cancel() {
  return request_.Cancel();
}
bool FileRequest::Completed() const {
  return request_.Completed();
}
NTSTATUS FileRequest::Status() const {
  return request_.Status();
}
ULONG_PTR FileRequest::Information() const {
  return request_.Information();
}
std::vector<UCHAR> FileRequest::Output() const {
  return OutputAfterCompletion(request_, method_, caller_);
}

Opened OpenFile(const std::u16string& name, ULONG createOptions) {
  PDEVICE_OBJECT device = State().names.Resolve(KernelName(name));
  if (!device) return {STATUS_OBJECT_NAME_NOT_FOUND, nullptr};
  {
    std::lock_guard guard(openMutex);
    bool exclusive = false;
    LONG handles = 0;
    for (PDEVICE_OBJECT at : StackFrom(device)) {
      if (at->Flags & DO_DEVICE_INITIALIZING) return {STATUS_NO_SUCH_DEVICE, nullptr};
      exclusive = exclusive || (at->Flags & DO_EXCLUSIVE);
      handles += __atomic_load_n(&at->ReferenceCount, __ATOMIC_SEQ_CST);
    }
    if (std::optional<NTSTATUS> refusal = PnpManager::OpenRefusal(device)) {
      return {*refusal, nullptr};
    }
    if (exclusive && handles > 0) return {STATUS_ACCESS_DENIED, nullptr};
    __atomic_add_fetch(&device->ReferenceCount, 1, __ATOMIC_SEQ_CST);
  }
  std::unique_ptr<FileHandle> handle(new FileHandle(device, name));
  NTSTATUS status = handle->SendFileRequest(IRP_MJ_CREATE, createOptions);
  if (!NT_SUCCESS(status)) {
    __atomic_sub_fetch(&device->ReferenceCount, 1, __ATOMIC_SEQ_CST);
    return {status, nullptr};
  }
  handle->open_ = true;
  return {status, std::move(handle)};
}

FileHandle::FileHandle(PDEVICE_OBJECT device, std::u16string name)
    : device_(device), name_(std::move(name)) {
  file_.Type = 5;
  file_.Size = sizeof(FILE_OBJECT);
  file_.DeviceObject = device;
}

FileHandle::~FileHandle() {
  if (open_) Close();
}

NTSTATUS FileHandle::SendFileRequest(UCHAR major, ULONG createOptions) {
  ScopedIrql passive(PASSIVE_LEVEL);
  IoRequest request(TopOfStack(device_), major);
  request.Stack().FileObject = &file_;
  if (major == IRP_MJ_CREATE) {
    request.Stack().Parameters.Create.Options = kFileOpen << 24 | (createOptions & 0x00FFFFFF);
  }
  request.Irp()->Tail.Overlay.OriginalFileObject = &file_;
  request.Irp()->RequestorMode = UserMode;
  request.Send();
  request.Wait();
  return request.Status();
}

NTSTATUS FileHandle::Close() {
  if (!open_) return STATUS_INVALID_HANDLE;
  open_ = false;
  NTSTATUS status = STATUS_SUCCESS;
  // A device object deleted under an open handle (a test that removed it by force)
  // hears nothing more.
  if (State().devices.Find(device_)) {
    SendFileRequest(IRP_MJ_CLEANUP);
    for (const std::shared_ptr<FileRequest>& request : requests_) request->Wait();
    requests_.clear();
    status = SendFileRequest(IRP_MJ_CLOSE);
  }
  requests_.clear();
  __atomic_sub_fetch(&device_->ReferenceCount, 1, __ATOMIC_SEQ_CST);
  PnpManager::HandleClosed(device_);
  return status;
}

std::shared_ptr<FileRequest> FileHandle::Start(
    UCHAR major, UCHAR minor, TransferMethod method, CallerBuffers buffers, bool controlRequest,
    const std::function<void(IO_STACK_LOCATION&)>& fill) {
  if (!open_ || !State().devices.Find(device_)) {
    std::fputs("kernel model: a request on a closed handle or a deleted device\n", stderr);
    std::abort();
  }
  std::erase_if(requests_, [](const auto& request) { return request->Completed(); });
  std::shared_ptr<FileRequest> request(new FileRequest(TopOfStack(device_), major, minor));
  request->method_ = method;
  request->caller_ = std::move(buffers);
  IO_STACK_LOCATION& stack = request->request_.Stack();
  stack.FileObject = &file_;
  fill(stack);
  PIRP irp = request->Irp();
  irp->Tail.Overlay.OriginalFileObject = &file_;
  irp->RequestorMode = UserMode;
  irp->IoStatus.Status = STATUS_SUCCESS;
  SetUpBuffers(request->request_, method, request->caller_, controlRequest);
  requests_.push_back(request);
  ScopedIrql passive(PASSIVE_LEVEL);
  request->dispatchStatus_ = request->request_.Send();
  return request;
}

FileResult FileHandle::Finish(const std::shared_ptr<FileRequest>& request) {
  request->Wait();
  return {request->Status(), request->Information(), request->Output()};
}

std::shared_ptr<FileRequest> FileHandle::ReadAsync(ULONG length) {
  return Start(IRP_MJ_READ, 0, MethodForDevice(device_), {{}, std::vector<UCHAR>(length)}, false,
               [length](IO_STACK_LOCATION& stack) { stack.Parameters.Read.Length = length; });
}

std::shared_ptr<FileRequest> FileHandle::WriteAsync(std::vector<UCHAR> data) {
  ULONG length = static_cast<ULONG>(data.size());
  return Start(IRP_MJ_WRITE, 0, MethodForDevice(device_), {std::move(data), {}}, false,
               [length](IO_STACK_LOCATION& stack) { stack.Parameters.Write.Length = length; });
}

std::shared_ptr<FileRequest> FileHandle::DeviceControlAsync(ULONG ioControlCode,
                                                            std::vector<UCHAR> input,
                                                            ULONG outputLength, bool internal) {
  ULONG inputLength = static_cast<ULONG>(input.size());
  return Start(internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL, 0,
               MethodForControlCode(ioControlCode),
               {std::move(input), std::vector<UCHAR>(outputLength)}, true,
               [=](IO_STACK_LOCATION& stack) {
                 stack.Parameters.DeviceIoControl.IoControlCode = ioControlCode;
                 stack.Parameters.DeviceIoControl.InputBufferLength = inputLength;
                 stack.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
               });
}

std::shared_ptr<FileRequest> FileHandle::QueryInformationAsync(FILE_INFORMATION_CLASS infoClass,
                                                               ULONG length) {
  return Start(IRP_MJ_QUERY_INFORMATION, 0, TransferMethod::Buffered,
               {{}, std::vector<UCHAR>(length)}, false, [=](IO_STACK_LOCATION& stack) {
                 stack.Parameters.QueryFile.Length = length;
                 stack.Parameters.QueryFile.FileInformationClass = infoClass;
               });
}

std::shared_ptr<FileRequest> FileHandle::SetInformationAsync(FILE_INFORMATION_CLASS infoClass,
                                                             std::vector<UCHAR> data) {
  ULONG length = static_cast<ULONG>(data.size());
  return Start(IRP_MJ_SET_INFORMATION, 0, TransferMethod::Buffered, {std::move(data), {}}, false,
               [=](IO_STACK_LOCATION& stack) {
                 stack.Parameters.SetFile.Length = length;
                 stack.Parameters.SetFile.FileInformationClass = infoClass;
               });
}

std::shared_ptr<FileRequest> FileHandle::FlushAsync() {
  return Start(IRP_MJ_FLUSH_BUFFERS, 0, TransferMethod::Neither, {}, false,
               [](IO_STACK_LOCATION&) {});
}

FileResult FileHandle::Read(ULONG length) {
  return Finish(ReadAsync(length));
}
FileResult FileHandle::Write(std::vector<UCHAR> data) {
  return Finish(WriteAsync(std::move(data)));
}
FileResult FileHandle::DeviceControl(ULONG ioControlCode, std::vector<UCHAR> input,
                                     ULONG outputLength, bool internal) {
  return Finish(DeviceControlAsync(ioControlCode, std::move(input), outputLength, internal));
}
FileResult FileHandle::QueryInformation(FILE_INFORMATION_CLASS infoClass, ULONG length) {
  return Finish(QueryInformationAsync(infoClass, length));
}
FileResult FileHandle::SetInformation(FILE_INFORMATION_CLASS infoClass, std::vector<UCHAR> data) {
  return Finish(SetInformationAsync(infoClass, std::move(data)));
}
FileResult FileHandle::Flush() {
  return Finish(FlushAsync());
}

namespace {

template <typename Record>
std::pair<NTSTATUS, Record> Query(FileHandle& handle, FILE_INFORMATION_CLASS infoClass) {
  FileResult result = handle.QueryInformation(infoClass, sizeof(Record));
  Record record{};
  std::memcpy(&record, result.output.data(), std::min(result.output.size(), sizeof record));
  return {result.status, record};
}

template <typename Record>
NTSTATUS Set(FileHandle& handle, FILE_INFORMATION_CLASS infoClass, const Record& record) {
  const auto* bytes = reinterpret_cast<const UCHAR*>(&record);
  return handle.SetInformation(infoClass, {bytes, bytes + sizeof record}).status;
}

}  // namespace

std::pair<NTSTATUS, FILE_STANDARD_INFORMATION> FileHandle::QueryStandard() {
  return Query<FILE_STANDARD_INFORMATION>(*this, FileStandardInformation);
}

std::pair<NTSTATUS, FILE_POSITION_INFORMATION> FileHandle::QueryPosition() {
  return Query<FILE_POSITION_INFORMATION>(*this, FilePositionInformation);
}

NTSTATUS FileHandle::SetPosition(LONGLONG offset) {
  FILE_POSITION_INFORMATION record{};
  record.CurrentByteOffset.QuadPart = offset;
  return Set(*this, FilePositionInformation, record);
}

NTSTATUS FileHandle::SetEndOfFile(LONGLONG end) {
  FILE_END_OF_FILE_INFORMATION record{};
  record.EndOfFile.QuadPart = end;
  return Set(*this, FileEndOfFileInformation, record);
}

}  // namespace kmodel
