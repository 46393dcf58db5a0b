#pragma once
// The records of a bulk transfer and of each of its URBs, shared by the read loop
// and the write path.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// One per transfer; the read loop is one transfer for as long as it runs.
struct TRANSFER_CONTEXT {
  PDEVICE_OBJECT DeviceObject;
  PUSBD_PIPE_INFORMATION Pipe;
  // The write request served; null for the read loop.
  PIRP Request;
  // URBs counted in flight, and while a sender loop runs, one more for it: the
  // transfer ends when this falls to 0.
  volatile LONG UrbsLeft;
  ULONG ChunkSize;
  ULONG RemainingLength;
  PUCHAR NextBuffer;
  ULONG BytesDone;
  // Sends asked for while one is being made; the sender makes them one after the
  // other, so that a bus completing inside the call never nests a send in a send.
  volatile LONG SendRequests;
};

// One per URB in flight; the completion routine's context.
struct URB_CONTEXT {
  TRANSFER_CONTEXT* Transfer;
  PURB Urb;
  PUCHAR Buffer;
  ULONG Length;
  PDEVICE_OBJECT DeviceObject;
};

enum class BulkDirection { In, Out };

// Fills the zeroed URB of context as a bulk transfer of its buffer and length on its
// transfer's pipe (short transfers allowed).
void BuildBulkUrb(URB_CONTEXT* context, BulkDirection direction);

// A request for the URB of context, one stack location deeper than the lower
// device needs, with completion routine on success, error and cancel. Null when
// none can be allocated.
PIRP BuildUrbRequest(PDEVICE_OBJECT lowerDeviceObject, URB_CONTEXT* context,
                     PIO_COMPLETION_ROUTINE completion);
