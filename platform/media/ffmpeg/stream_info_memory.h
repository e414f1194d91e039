#pragma once
// What reading the first frames of a file taught about its streams, kept for
// the process. A command opens one file several times (its asset, one packet
// reader per track, a decoder), and reading and decoding those frames again
// for every handle costs more than the copy itself on a short cut.

#include <string>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

// Gives a freshly opened `input` what an earlier handle on the same file
// (same path, device, inode, size and modification time) learned from its
// first frames; false when nothing fits, and the caller reads them itself.
bool recallStreamInfo(AVFormatContext* input, const std::string& path, InputUse use);

// Keeps what `input` learned from its first frames for later handles on
// `path`.
void rememberStreamInfo(const AVFormatContext* input, const std::string& path);

}  // namespace corvana::media::ff
