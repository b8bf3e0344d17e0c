#pragma once

#include <cstddef>
#include <cstdint>

// What the headers before an MPEG-4 part 2 VOP tell about the frame rate and the time, as the
// devices' encoders write them. Each reads only the n bytes it is given.

// Frame rate from the bytes after a video object layer start code (b: the first byte after the
// code). 0 when the layout gives none. *pDeviceRate is set when the layer is of the kind whose
// rate user data must not override.
uint32_t VolFrameRateHint(const uint8_t* b, size_t n, bool* pDeviceRate);

// Frame rate from user data (p: the first byte of 00 00 01 B2): its byte at offset 10, over 100
// meaning 25 except 255 meaning 1. False when the bytes are not there, or when they are an
// encoder's text tag (printable text up to the rate byte) rather than a device's parameters.
bool UserDataFrameRate(const uint8_t* p, size_t n, uint32_t* pRate);

// Time code of a group-of-VOP header (p: the first byte of 00 00 01 B3). False when the three
// bytes after the code are not there.
bool GroupOfVopTime(const uint8_t* p, size_t n, uint32_t* pHour, uint32_t* pMinute,
                    uint32_t* pSecond);
