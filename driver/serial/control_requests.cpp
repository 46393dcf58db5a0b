// The serial control requests: settings and line state kept in the device record,
// answered as a UART driver would, and the requests that wait handed to the queues.
#include <cstring>

#include "driver/framework/device_extension.h"
#include "driver/framework/dispatch_routines.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/request_accounting.h"
#include "driver/serial/line_control.h"
#include "driver/serial/port_state.h"
#include "driver/serial/request_queues.h"
#include "driver/serial/serial_routines.h"

namespace {

// Event bits a wait mask may carry.
constexpr ULONG WAIT_MASK_INVALID = 0xFFFFE000;
constexpr ULONG PURGE_MASK_INVALID = 0xFFFFFFF0;

// What one request came to: its status and, on success, the bytes it returns.
struct Outcome {
  NTSTATUS status;
  ULONG_PTR information;
};

constexpr Outcome Done(ULONG_PTR information = 0) {
  return {STATUS_SUCCESS, information};
}
constexpr Outcome Refused(NTSTATUS status) {
  return {status, 0};
}

class Request {
 public:
  Request(PDEVICE_EXTENSION extension, PIRP irp)
      : extension_(extension),
        irp_(irp),
        location_(IoGetCurrentIrpStackLocation(irp)),
        buffer_(irp->AssociatedIrp.SystemBuffer) {}

  PDEVICE_EXTENSION Extension() const { return extension_; }
  PIRP Irp() const { return irp_; }
  ULONG Code() const { return location_->Parameters.DeviceIoControl.IoControlCode; }
  bool InputHolds(size_t size) const {
    return location_->Parameters.DeviceIoControl.InputBufferLength >= size;
  }
  bool OutputHolds(size_t size) const {
    return location_->Parameters.DeviceIoControl.OutputBufferLength >= size;
  }
  template <typename T>
  T Input() const {
    T value;
    std::memcpy(&value, buffer_, sizeof value);
    return value;
  }
  template <typename T>
  Outcome Output(const T& value) {
    std::memcpy(buffer_, &value, sizeof value);
    return Done(sizeof value);
  }

 private:
  PDEVICE_EXTENSION extension_;
  PIRP irp_;
  PIO_STACK_LOCATION location_;
  PVOID buffer_;
};

// SettingsLock, then the cancel spin lock, then RxLock, taken as a scope needs them.
class SettingsGuard {
 public:
  explicit SettingsGuard(PDEVICE_EXTENSION extension) : lock_(&extension->SettingsLock) {
    irql_ = KeAcquireSpinLockRaiseToDpc(lock_);
  }
  ~SettingsGuard() { KeReleaseSpinLock(lock_, irql_); }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  PKSPIN_LOCK lock_;
  KIRQL irql_;
};

class RxGuard {
 public:
  explicit RxGuard(PDEVICE_EXTENSION extension) : lock_(&extension->RxLock) {
    irql_ = KeAcquireSpinLockRaiseToDpc(lock_);
  }
  ~RxGuard() { KeReleaseSpinLock(lock_, irql_); }
  RxGuard(const RxGuard&) = delete;
  RxGuard& operator=(const RxGuard&) = delete;

 private:
  PKSPIN_LOCK lock_;
  KIRQL irql_;
};

class CancelGuard {
 public:
  CancelGuard() { IoAcquireCancelSpinLock(&irql_); }
  ~CancelGuard() { IoReleaseCancelSpinLock(irql_); }
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

 private:
  KIRQL irql_;
};

ULONG RtsMode(PDEVICE_EXTENSION extension) {
  return extension->PortHandFlow.FlowReplace & SERIAL_RTS_MASK;
}

Outcome SetLineControl(Request& request) {
  if (!request.InputHolds(sizeof(SERIAL_LINE_CONTROL))) return Refused(STATUS_BUFFER_TOO_SMALL);
  const auto line = request.Input<SERIAL_LINE_CONTROL>();
  if (line.WordLength < 5 || line.WordLength > 8) return Refused(STATUS_INVALID_PARAMETER);
  const UCHAR wordCode = static_cast<UCHAR>(line.WordLength - 5);
  static constexpr UCHAR parityCodes[] = {0x00, 0x08, 0x18, 0x28, 0x38};
  if (line.Parity > SPACE_PARITY) return Refused(STATUS_INVALID_PARAMETER);
  UCHAR stopCode = 0;
  switch (line.StopBits) {
    case STOP_BIT_1:
      break;
    case STOP_BITS_1_5:
      if (line.WordLength != 5) return Refused(STATUS_INVALID_PARAMETER);
      stopCode = LINE_CONTROL_STOP_BITS;
      break;
    case STOP_BITS_2:
      if (line.WordLength == 5) return Refused(STATUS_INVALID_PARAMETER);
      stopCode = LINE_CONTROL_STOP_BITS;
      break;
    default:
      return Refused(STATUS_INVALID_PARAMETER);
  }
  PDEVICE_EXTENSION extension = request.Extension();
  SettingsGuard settings(extension);
  extension->LineControlImage = static_cast<UCHAR>(
      (extension->LineControlImage & LINE_CONTROL_BREAK) | stopCode | parityCodes[line.Parity] |
      wordCode);
  return Done();
}

Outcome GetLineControl(Request& request) {
  if (!request.OutputHolds(sizeof(SERIAL_LINE_CONTROL))) return Refused(STATUS_BUFFER_TOO_SMALL);
  PDEVICE_EXTENSION extension = request.Extension();
  UCHAR image;
  {
    SettingsGuard settings(extension);
    image = extension->LineControlImage;
  }
  SERIAL_LINE_CONTROL line{};
  line.WordLength = static_cast<UCHAR>(5 + (image & LINE_CONTROL_WORD_MASK));
  switch (image & LINE_CONTROL_PARITY_MASK) {
    case 0x08: line.Parity = ODD_PARITY; break;
    case 0x18: line.Parity = EVEN_PARITY; break;
    case 0x28: line.Parity = MARK_PARITY; break;
    case 0x38: line.Parity = SPACE_PARITY; break;
    default: line.Parity = NO_PARITY; break;
  }
  if (image & LINE_CONTROL_STOP_BITS) {
    line.StopBits = line.WordLength == 5 ? STOP_BITS_1_5 : STOP_BITS_2;
  } else {
    line.StopBits = STOP_BIT_1;
  }
  return request.Output(line);
}

Outcome SetHandFlow(Request& request) {
  if (!request.InputHolds(sizeof(SERIAL_HANDFLOW))) return Refused(STATUS_BUFFER_TOO_SMALL);
  const auto flow = request.Input<SERIAL_HANDFLOW>();
  PDEVICE_EXTENSION extension = request.Extension();
  if (flow.ControlHandShake & SERIAL_CONTROL_INVALID) return Refused(STATUS_INVALID_PARAMETER);
  if (flow.FlowReplace & SERIAL_FLOW_INVALID) return Refused(STATUS_INVALID_PARAMETER);
  if ((flow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_MASK) {
    return Refused(STATUS_INVALID_PARAMETER);
  }
  ULONG ringSize;
  {
    RxGuard rx(extension);
    ringSize = extension->RxRingSize;
  }
  auto limitValid = [&](LONG limit) {
    return limit >= 0 && static_cast<ULONG>(limit) <= ringSize;
  };
  if (!limitValid(flow.XonLimit) || !limitValid(flow.XoffLimit)) {
    return Refused(STATUS_INVALID_PARAMETER);
  }
  {
    SettingsGuard settings(extension);
    if (extension->InsertEscape != 0 && (flow.FlowReplace & SERIAL_ERROR_CHAR)) {
      return Refused(STATUS_INVALID_PARAMETER);
    }
  }
  ApplyHandFlow(extension, flow);
  UpdateModemState(extension);
  return Done();
}

Outcome GetCommStatus(Request& request) {
  if (!request.OutputHolds(sizeof(SERIAL_STATUS))) return Refused(STATUS_BUFFER_TOO_SMALL);
  PDEVICE_EXTENSION extension = request.Extension();
  SERIAL_STATUS status{};
  {
    SettingsGuard settings(extension);
    CancelGuard cancel;
    RxGuard rx(extension);
    // The receive path sets bits with an interlocked OR, so none is lost in between.
    status.Errors = static_cast<ULONG>(
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&extension->ErrorFlags), 0));
    static constexpr struct {
      bool transmit;
      ULONG hold;
      ULONG reason;
    } reasons[] = {
        {true, TXHOLD_CTS, SERIAL_TX_WAITING_FOR_CTS},
        {true, TXHOLD_DSR, SERIAL_TX_WAITING_FOR_DSR},
        {true, TXHOLD_DCD, SERIAL_TX_WAITING_FOR_DCD},
        {true, TXHOLD_XOFF, SERIAL_TX_WAITING_FOR_XON},
        {true, TXHOLD_BREAK, SERIAL_TX_WAITING_ON_BREAK},
        {false, RXHOLD_DSR, SERIAL_RX_WAITING_FOR_DSR},
        {false, RXHOLD_XOFF, SERIAL_TX_WAITING_XOFF_SENT},
    };
    for (const auto& row : reasons) {
      const ULONG word = row.transmit ? extension->TxHold : extension->RxHold;
      if (word & row.hold) status.HoldReasons |= row.reason;
    }
    status.AmountInInQueue = extension->RxCount;
    status.AmountInOutQueue = extension->TxQueuedBytes;
  }
  return request.Output(status);
}

Outcome GetProperties(Request& request) {
  if (!request.OutputHolds(sizeof(SERIAL_COMMPROP))) return Refused(STATUS_BUFFER_TOO_SMALL);
  PDEVICE_EXTENSION extension = request.Extension();
  SERIAL_COMMPROP properties{};
  properties.PacketLength = sizeof(SERIAL_COMMPROP);
  properties.PacketVersion = 2;
  properties.ServiceMask = SERIAL_SP_SERIALCOMM;
  properties.MaxBaud = SERIAL_BAUD_USER;
  properties.ProvSubType = SERIAL_SP_RS232;
  properties.ProvCapabilities = SERIAL_PCF_DTRDSR | SERIAL_PCF_RTSCTS | SERIAL_PCF_CD |
                                SERIAL_PCF_PARITY_CHECK | SERIAL_PCF_XONXOFF |
                                SERIAL_PCF_SETXCHAR | SERIAL_PCF_TOTALTIMEOUTS |
                                SERIAL_PCF_INTTIMEOUTS;
  properties.SettableParams = SERIAL_SP_PARITY | SERIAL_SP_BAUD | SERIAL_SP_DATABITS |
                              SERIAL_SP_STOPBITS | SERIAL_SP_HANDSHAKING |
                              SERIAL_SP_PARITY_CHECK | SERIAL_SP_CARRIER_DETECT;
  properties.SettableBaud = extension->SettableBauds;
  properties.SettableData =
      SERIAL_DATABITS_5 | SERIAL_DATABITS_6 | SERIAL_DATABITS_7 | SERIAL_DATABITS_8;
  properties.SettableStopParity = SERIAL_STOPBITS_10 | SERIAL_STOPBITS_15 | SERIAL_STOPBITS_20 |
                                  SERIAL_PARITY_NONE | SERIAL_PARITY_ODD | SERIAL_PARITY_EVEN |
                                  SERIAL_PARITY_MARK | SERIAL_PARITY_SPACE;
  {
    RxGuard rx(extension);
    properties.CurrentRxQueue = extension->RxRingSize;
  }
  return request.Output(properties);
}

// A larger ring is allocated here and replaced by the read queue, in order with the
// reads before it. Without memory the request still succeeds and nothing changes.
Outcome SetQueueSize(Request& request, bool& queued, NTSTATUS& queueStatus) {
  if (!request.InputHolds(sizeof(SERIAL_QUEUE_SIZE))) return Refused(STATUS_BUFFER_TOO_SMALL);
  PDEVICE_EXTENSION extension = request.Extension();
  const auto size = request.Input<SERIAL_QUEUE_SIZE>();
  {
    RxGuard rx(extension);
    if (size.InSize <= extension->RxRingSize) return Done();
  }
  PVOID ring = ExAllocatePoolWithTag(NonPagedPoolNx, size.InSize, DRIVER_POOL_TAG);
  if (!ring) return Done();
  IoGetCurrentIrpStackLocation(request.Irp())->Parameters.DeviceIoControl.Type3InputBuffer = ring;
  queued = true;
  queueStatus = QueueOrStart(extension, request.Irp(), &extension->ReadBacklog,
                             &extension->ActiveRead, BeginRead);
  return Done();
}

Outcome Control(Request& request, bool& queued, NTSTATUS& queueStatus) {
  PDEVICE_EXTENSION extension = request.Extension();
  auto toQueue = [&](PLIST_ENTRY queue, PIRP* slot, PSERIAL_START_ROUTINE start) {
    queued = true;
    queueStatus = QueueOrStart(extension, request.Irp(), queue, slot, start);
    return Done();
  };
  switch (request.Code()) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
      if (!request.InputHolds(sizeof(SERIAL_BAUD_RATE))) return Refused(STATUS_BUFFER_TOO_SMALL);
      // The line is emulated: any rate is kept and reported back.
      extension->BaudSetting = request.Input<SERIAL_BAUD_RATE>().BaudRate;
      return Done();
    case IOCTL_SERIAL_GET_BAUD_RATE:
      if (!request.OutputHolds(sizeof(SERIAL_BAUD_RATE))) return Refused(STATUS_BUFFER_TOO_SMALL);
      return request.Output(SERIAL_BAUD_RATE{extension->BaudSetting});
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
      return SetQueueSize(request, queued, queueStatus);
    case IOCTL_SERIAL_SET_LINE_CONTROL:
      return SetLineControl(request);
    case IOCTL_SERIAL_GET_LINE_CONTROL:
      return GetLineControl(request);
    case IOCTL_SERIAL_SET_BREAK_ON: {
      SettingsGuard settings(extension);
      RxGuard rx(extension);
      if (RtsMode(extension) == SERIAL_TRANSMIT_TOGGLE) extension->ModemControl |= MODEM_CONTROL_RTS;
      extension->LineControlImage |= LINE_CONTROL_BREAK;
      extension->TxHold |= TXHOLD_BREAK;
      return Done();
    }
    case IOCTL_SERIAL_SET_BREAK_OFF:
      ClearBreak(extension);
      return Done();
    case IOCTL_SERIAL_SET_TIMEOUTS: {
      if (!request.InputHolds(sizeof(SERIAL_TIMEOUTS))) return Refused(STATUS_BUFFER_TOO_SMALL);
      const auto timeouts = request.Input<SERIAL_TIMEOUTS>();
      if (timeouts.ReadIntervalTimeout == MAXULONG &&
          timeouts.ReadTotalTimeoutMultiplier == MAXULONG &&
          timeouts.ReadTotalTimeoutConstant == MAXULONG) {
        return Refused(STATUS_INVALID_PARAMETER);
      }
      SettingsGuard settings(extension);
      extension->PortTimeouts = timeouts;
      return Done();
    }
    case IOCTL_SERIAL_GET_TIMEOUTS: {
      if (!request.OutputHolds(sizeof(SERIAL_TIMEOUTS))) return Refused(STATUS_BUFFER_TOO_SMALL);
      SERIAL_TIMEOUTS timeouts;
      {
        SettingsGuard settings(extension);
        timeouts = extension->PortTimeouts;
      }
      return request.Output(timeouts);
    }
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR: {
      SettingsGuard settings(extension);
      if ((extension->PortHandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE) {
        return Refused(STATUS_INVALID_PARAMETER);
      }
      RxGuard rx(extension);
      if (request.Code() == IOCTL_SERIAL_SET_DTR) {
        extension->ModemControl |= MODEM_CONTROL_DTR;
      } else {
        extension->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_DTR);
      }
      return Done();
    }
    case IOCTL_SERIAL_RESET_DEVICE:
      return Done();
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS: {
      SettingsGuard settings(extension);
      const ULONG mode = RtsMode(extension);
      if (mode == SERIAL_RTS_HANDSHAKE || mode == SERIAL_TRANSMIT_TOGGLE) {
        return Refused(STATUS_INVALID_PARAMETER);
      }
      RxGuard rx(extension);
      if (request.Code() == IOCTL_SERIAL_SET_RTS) {
        extension->ModemControl |= MODEM_CONTROL_RTS;
      } else {
        extension->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_RTS);
      }
      return Done();
    }
    case IOCTL_SERIAL_SET_XOFF: {
      bool lowerRts = false;
      {
        SettingsGuard settings(extension);
        if (extension->PortHandFlow.FlowReplace & SERIAL_AUTO_TRANSMIT) {
          RxGuard rx(extension);
          extension->TxHold |= TXHOLD_XOFF;
          lowerRts = RtsMode(extension) == SERIAL_TRANSMIT_TOGGLE;
        }
      }
      if (lowerRts) ScheduleRtsLower(extension);
      return Done();
    }
    case IOCTL_SERIAL_SET_XON: {
      RxGuard rx(extension);
      extension->TxHold &= ~TXHOLD_XOFF;
      return Done();
    }
    case IOCTL_SERIAL_GET_WAIT_MASK: {
      if (!request.OutputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      ULONG mask;
      {
        RxGuard rx(extension);
        mask = extension->EventMask;
      }
      return request.Output(mask);
    }
    case IOCTL_SERIAL_SET_WAIT_MASK:
      if (!request.InputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      if (request.Input<ULONG>() & WAIT_MASK_INVALID) return Refused(STATUS_INVALID_PARAMETER);
      return toQueue(&extension->MaskBacklog, &extension->ActiveMask, BeginMaskRequest);
    case IOCTL_SERIAL_WAIT_ON_MASK:
      if (!request.OutputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      return toQueue(&extension->MaskBacklog, &extension->ActiveMask, BeginMaskRequest);
    case IOCTL_SERIAL_PURGE: {
      if (!request.InputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      const ULONG mask = request.Input<ULONG>();
      if (mask == 0 || (mask & PURGE_MASK_INVALID)) return Refused(STATUS_INVALID_PARAMETER);
      return toQueue(&extension->PurgeBacklog, &extension->ActivePurge, BeginPurge);
    }
    case IOCTL_SERIAL_GET_CHARS: {
      if (!request.OutputHolds(sizeof(SERIAL_CHARS))) return Refused(STATUS_BUFFER_TOO_SMALL);
      SERIAL_CHARS chars;
      {
        SettingsGuard settings(extension);
        chars = extension->PortChars;
      }
      return request.Output(chars);
    }
    case IOCTL_SERIAL_SET_CHARS: {
      if (!request.InputHolds(sizeof(SERIAL_CHARS))) return Refused(STATUS_BUFFER_TOO_SMALL);
      const auto chars = request.Input<SERIAL_CHARS>();
      SettingsGuard settings(extension);
      const UCHAR escape = extension->InsertEscape;
      if (escape != 0 && (escape == chars.XonChar || escape == chars.XoffChar)) {
        return Refused(STATUS_INVALID_PARAMETER);
      }
      extension->PortChars = chars;
      return Done();
    }
    case IOCTL_SERIAL_GET_HANDFLOW: {
      if (!request.OutputHolds(sizeof(SERIAL_HANDFLOW))) return Refused(STATUS_BUFFER_TOO_SMALL);
      SERIAL_HANDFLOW flow;
      {
        SettingsGuard settings(extension);
        flow = extension->PortHandFlow;
      }
      return request.Output(flow);
    }
    case IOCTL_SERIAL_SET_HANDFLOW:
      return SetHandFlow(request);
    case IOCTL_SERIAL_GET_MODEMSTATUS:
      if (!request.OutputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      return request.Output(UpdateModemState(extension));
    case IOCTL_SERIAL_GET_COMMSTATUS:
      return GetCommStatus(request);
    case IOCTL_SERIAL_GET_PROPERTIES:
      return GetProperties(request);
    case IOCTL_SERIAL_GET_DTRRTS: {
      if (!request.OutputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      ULONG lines;
      {
        RxGuard rx(extension);
        lines = extension->ModemControl & (SERIAL_DTR_STATE | SERIAL_RTS_STATE);
      }
      return request.Output(lines);
    }
    case IOCTL_SERIAL_LSRMST_INSERT: {
      if (!request.InputHolds(sizeof(UCHAR))) return Refused(STATUS_BUFFER_TOO_SMALL);
      const auto escape = request.Input<UCHAR>();
      SettingsGuard settings(extension);
      if (escape != 0 &&
          (escape == extension->PortChars.XoffChar || escape == extension->PortChars.XonChar ||
           (extension->PortHandFlow.FlowReplace & SERIAL_ERROR_CHAR))) {
        return Refused(STATUS_INVALID_PARAMETER);
      }
      extension->InsertEscape = escape;
      return Done();
    }
    case IOCTL_SERIAL_CONFIG_SIZE:
      if (!request.OutputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      return request.Output(ULONG{0});
    case IOCTL_SERIAL_GET_STATS: {
      if (!request.OutputHolds(sizeof(SERIALPERF_STATS))) return Refused(STATUS_BUFFER_TOO_SMALL);
      SERIALPERF_STATS stats;
      const volatile ULONG* from = &extension->PortStats.ReceivedCount;
      ULONG* to = &stats.ReceivedCount;
      for (size_t i = 0; i < sizeof stats / sizeof(ULONG); ++i) to[i] = ReadULongNoFence(from + i);
      return request.Output(stats);
    }
    case IOCTL_SERIAL_CLEAR_STATS:
      ResetPortStats(extension);
      return Done();
    case IOCTL_SERIAL_GET_MODEM_CONTROL: {
      if (!request.OutputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      ULONG lines;
      {
        RxGuard rx(extension);
        lines = extension->ModemControl;
      }
      return request.Output(lines);
    }
    case IOCTL_SERIAL_SET_MODEM_CONTROL: {
      if (!request.InputHolds(sizeof(ULONG))) return Refused(STATUS_BUFFER_TOO_SMALL);
      const auto lines = request.Input<ULONG>();
      RxGuard rx(extension);
      extension->ModemControl = static_cast<UCHAR>(lines & 0xFF);
      return Done();
    }
    default:
      // Among them IMMEDIATE_CHAR, XOFF_COUNTER, the comm-config pair and FIFO control.
      return Refused(STATUS_INVALID_PARAMETER);
  }
}

// Hands out the settings the system's serial support will restore later, and leaves
// the port with no time-outs and no handshake meanwhile.
Outcome InternalControl(Request& request) {
  PDEVICE_EXTENSION extension = request.Extension();
  auto restore = [&](const SERIAL_BASIC_SETTINGS& settings) {
    {
      SettingsGuard guard(extension);
      extension->PortTimeouts = settings.Timeouts;
    }
    ApplyHandFlow(extension, settings.HandFlow);
    UpdateModemState(extension);
  };
  switch (request.Code()) {
    case IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE:
      return Refused(STATUS_NOT_SUPPORTED);
    case IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE:
      return Done();
    case IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS: {
      if (!request.OutputHolds(sizeof(SERIAL_BASIC_SETTINGS))) {
        return Refused(STATUS_BUFFER_TOO_SMALL);
      }
      SERIAL_BASIC_SETTINGS current{};
      {
        SettingsGuard guard(extension);
        current.Timeouts = extension->PortTimeouts;
        current.HandFlow = extension->PortHandFlow;
      }
      Outcome outcome = request.Output(current);
      restore(SERIAL_BASIC_SETTINGS{});
      return outcome;
    }
    case IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS:
      if (!request.InputHolds(sizeof(SERIAL_BASIC_SETTINGS))) {
        return Refused(STATUS_BUFFER_TOO_SMALL);
      }
      restore(request.Input<SERIAL_BASIC_SETTINGS>());
      return Done();
    default:
      return Refused(STATUS_INVALID_PARAMETER);
  }
}

NTSTATUS Finish(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

template <typename Handler>
NTSTATUS ServeControl(PDEVICE_OBJECT deviceObject, PIRP irp, Handler handler) {
  const NTSTATUS status = AdmitRequest(deviceObject, irp);
  if (!NT_SUCCESS(status)) return status;
  irp->IoStatus.Information = 0;
  Request request(ExtensionOf(deviceObject), irp);
  bool queued = false;
  NTSTATUS queueStatus = STATUS_SUCCESS;
  Outcome outcome = handler(request, queued, queueStatus);
  // A queued request belongs to the queues now, reference and all.
  if (queued) return queueStatus;
  irp->IoStatus.Information = NT_SUCCESS(outcome.status) ? outcome.information : 0;
  irp->IoStatus.Status = outcome.status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  ReleaseIoReference(deviceObject);
  return outcome.status;
}

}  // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
  if (!ReadBooleanNoFence(&ExtensionOf(deviceObject)->PortOpen)) {
    irp->IoStatus.Information = 0;
    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  return ServeControl(deviceObject, irp, Control);
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
  return ServeControl(deviceObject, irp, [](Request& request, bool&, NTSTATUS&) {
    return InternalControl(request);
  });
}
