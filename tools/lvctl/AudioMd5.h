#pragma once

namespace lvctl {

// lvctl decode FILE --audio-md5: every audio record of the stream file decoded by the player's
// audio decoder; prints "MD5=<hex>" over all samples as signed 16-bit little-endian at the
// stream's rate and channels, the line `ffmpeg -i AUDIO -f md5 -` prints for the same audio.
// Answers the exit status.
int PrintAudioMd5(const char* path);

}  // namespace lvctl
