#include "driver/framework/bulk_transfer.h"

void BuildBulkUrb(URB_CONTEXT* context, BulkDirection direction) {
  _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = context->Urb->UrbBulkOrInterruptTransfer;
  transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  transfer.PipeHandle = context->Transfer->Pipe->PipeHandle;
  transfer.TransferFlags = direction == BulkDirection::In
                               ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
                               : USBD_SHORT_TRANSFER_OK;
  transfer.TransferBuffer = context->Buffer;
  transfer.TransferBufferLength = context->Length;
  transfer.TransferBufferMDL = nullptr;
  transfer.UrbLink = nullptr;
}

PIRP BuildUrbRequest(PDEVICE_OBJECT lowerDeviceObject, URB_CONTEXT* context,
                     PIO_COMPLETION_ROUTINE completion) {
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lowerDeviceObject->StackSize + 1), FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = context->Urb;
  IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
  return irp;
}
