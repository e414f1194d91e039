/*
 * Picks the creation time and the location, make and model strings out of a container's metadata,
 * copying them so that the result does not depend on the dictionary.
 */
#include "platform/media/passthrough/movie_metadata.h"

#include <initializer_list>

namespace corvana::media {
namespace {

// Earlier keys win; an empty value counts as missing, so the next key is tried.
const char* firstValue(const AVDictionary* metadata, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0)) {
      if (entry->value != nullptr && entry->value[0] != '\0') return entry->value;
    }
  }
  return nullptr;
}

}  // namespace

MovieMetadata movieMetadata(const AVDictionary* source) {
  MovieMetadata metadata;
  if (const char* created = firstValue(source, {"creation_time"})) metadata.creationTime = created;
  struct UserString {
    const char* code;
    const char* key;
    const char* appleKey;
  };
  // A hex escape takes in every hex digit after it, so a code continuing with a to f would need
  // its literal split.
  static constexpr UserString strings[] = {
      {"\xa9xyz", "location", "com.apple.quicktime.location.ISO6709"},
      {"\xa9mak", "make", "com.apple.quicktime.make"},
      {"\xa9mod", "model", "com.apple.quicktime.model"},
  };
  for (const auto& s : strings) {
    if (const char* value = firstValue(source, {s.key, s.appleKey})) {
      metadata.userData.emplace_back(s.code, value);
    }
  }
  return metadata;
}

}  // namespace corvana::media
