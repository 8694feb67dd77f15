#pragma once
// Colour-keyed image drawing, exported from liblzdraw.so.
//
// LzTransparentBlt draws the source rectangle of `src` into the destination
// rectangle of the painter's device, stretching it, and leaves out every
// source pixel whose RGB equals `transparent` (0xRRGGBB). Returns 1 on
// success, 0 for a missing painter or image or an empty rectangle.
//
// The entry starts with patchable NOPs so that it can be diverted at run
// time (see app/FunctionHook.h).
#ifdef __cplusplus
class QPainter;
class QImage;
extern "C" {
#endif

int LzTransparentBlt(QPainter* dst, int dstX, int dstY, int dstW, int dstH, const QImage* src, int srcX, int srcY,
                     int srcW, int srcH, unsigned int transparent);

#ifdef __cplusplus
}
#endif

// The library's file name and the function's exported name, for dlopen/dlsym.
#define LZ_DRAW_LIBRARY "liblzdraw.so"
#define LZ_DRAW_TRANSPARENT_BLT "LzTransparentBlt"
