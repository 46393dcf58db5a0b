/*
 * Owns the pair of nonpaged bulk-IN read buffers and the receive ring. Allocation resets the
 * alternation index and lock. Both frees leave every pointer null, so a repeated free does
 * nothing.
 */
#include "driver/framework/read_buffers.h"

#include "driver/framework/bulk_read.h"
#include "driver/framework/driver_globals.h"

NTSTATUS AllocateReadBuffers(PDEVICE_EXTENSION extension) {
  extension->NextReadBuffer = 0;
  KeInitializeSpinLock(&extension->ReadBufferLock);
  for (PUCHAR& buffer : extension->ReadBuffers) {
    buffer = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPool, READ_BUFFER_BYTES, DRIVER_POOL_TAG));
  }
  // The buffers are kept only as a pair; a partial success frees whichever one was allocated and
  // nulls both slots.
  if (extension->ReadBuffers[0] && extension->ReadBuffers[1]) return STATUS_SUCCESS;
  for (PUCHAR& buffer : extension->ReadBuffers) {
    if (buffer) ExFreePoolWithTag(buffer, DRIVER_POOL_TAG);
    buffer = nullptr;
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

void FreeReadBuffers(PDEVICE_EXTENSION extension) {
  // A read still in flight uses one of these buffers, so the free blocks on the drain event unless
  // PendingReads is already 0.
  if (ReadNoFence(&extension->PendingReads) != 0) {
    KeWaitForSingleObject(&extension->ReadsDrainedEvent, Executive, KernelMode, FALSE, nullptr);
  }
  extension->NextReadBuffer = 0;
  for (PUCHAR& buffer : extension->ReadBuffers) {
    if (buffer) ExFreePoolWithTag(buffer, DRIVER_POOL_TAG);
    buffer = nullptr;
  }
}

void FreeReceiveRing(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  KeAcquireSpinLock(&extension->RxLock, &irql);
  // The ring and all its cursors are cleared under RxLock so the receive path cannot pick up a
  // ring about to be freed; the free itself runs after the lock is dropped.
  PUCHAR ring = extension->RxRing;
  extension->RxRing = nullptr;
  extension->RxTarget = nullptr;
  extension->RxPut = nullptr;
  extension->RxTake = nullptr;
  extension->RxLast = nullptr;
  extension->RxCount = 0;
  extension->RxRingSize = 0;
  KeReleaseSpinLock(&extension->RxLock, irql);
  if (ring) ExFreePoolWithTag(ring, DRIVER_POOL_TAG);
}
