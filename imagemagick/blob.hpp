// The blob calls every coder reads and writes its file through. MagickCore
// exports them, but its development files declare them in no header: these
// are their declarations, as the library defines them.
#pragma once

#include <magick/MagickCore.h>

extern "C" {

enum BlobMode {
    UndefinedBlobMode,
    ReadBlobMode,
    ReadBinaryBlobMode,
    WriteBlobMode,
    WriteBinaryBlobMode,
    AppendBlobMode,
    AppendBinaryBlobMode
};

MagickBooleanType OpenBlob(const ImageInfo* imageInfo, Image* image, BlobMode mode,
                           ExceptionInfo* exception);
MagickBooleanType CloseBlob(Image* image);
ssize_t ReadBlob(Image* image, size_t length, unsigned char* data);
ssize_t WriteBlob(Image* image, size_t length, const unsigned char* data);

}  // extern "C"
