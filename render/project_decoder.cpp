/*
 * Turns the bytes of a project file into a ProjectSpec, or into an error describing the first
 * problem. decodeProject parses the JSON, then reads the top-level object through one
 * MemberReader, while decodeClip makes another for each entry of "clips". A reader remembers its
 * first problem and ignores later reads, so callers list their members without checks in between
 * and test failed() at the end. The order of those reads therefore decides which of several
 * problems is reported.
 */
#include "render/project_decoder.h"

#include <new>
#include <utility>

#include "render/json_document.h"

namespace corvana::render {
namespace {

using nlohmann::json;

// A path is also a JSON string, but find() checks it for NUL characters as well.
enum class Expected { string, path, number, boolean, array };

const char* expectedName(Expected kind) {
  switch (kind) {
    case Expected::string:
    case Expected::path:
      return "a string";
    case Expected::number:
      return "a number";
    case Expected::boolean:
      return "a boolean";
    case Expected::array:
      return "an array";
  }
  return "a value";
}

const char* foundName(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "something else";
}

bool hasKind(const json& value, Expected kind) {
  switch (kind) {
    case Expected::string:
    case Expected::path:
      return value.is_string();
    case Expected::number:
      return value.is_number();
    case Expected::boolean:
      return value.is_boolean();
    case Expected::array:
      return value.is_array();
  }
  return false;
}

// Reads the members of one JSON object in the caller's order and keeps the
// first problem; once there is one, every later read is skipped.
class MemberReader {
 public:
  MemberReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // error_ doubles as the failure flag, so a recorded message must never be empty.
  bool failed() const { return !error_.empty(); }
  // The first problem met, as the decoder reports it.
  Error problem() const { return {ErrorKind::damaged, error_}; }

  // The member's value when it is present, not null and of the right kind.
  // A missing required member, a null one and a value of another kind are
  // errors; a missing or null optional member gives nothing.
  const json* find(const char* key, Expected kind, bool required) {
    if (failed()) return nullptr;
    const auto found = object_.find(key);
    if (found == object_.end()) {
      if (required) {
        // The path here is the object's, not the member's: a second clip without a file gives
        // clips[1]: missing required member "file".
        error_ = (path_.empty() ? "" : path_ + ": ") + "missing required member \"" + key + "\"";
      }
      return nullptr;
    }
    const json& value = *found;
    // Must come before the kind check, which a discarded value would fail as "found something
    // else", hiding that the key was repeated.
    if (value.is_discarded()) return fail(key, "appears more than once");
    if (value.is_null() && !required) return nullptr;
    if (!hasKind(value, kind)) {
      return fail(key,
                  std::string("expected ") + expectedName(kind) + ", found " + foundName(value));
    }
    if (kind == Expected::path &&
        value.get_ref<const std::string&>().find('\0') != std::string::npos) {
      return fail(key, "a file path cannot contain a NUL character");
    }
    return &value;
  }

  // On failure out keeps its old value, so the caller must test failed() before using it.
  void require(const char* key, std::string& out, Expected kind = Expected::string) {
    if (const json* value = find(key, kind, true)) out = value->get<std::string>();
  }
  void require(const char* key, double& out) {
    if (const json* value = find(key, Expected::number, true)) out = value->get<double>();
  }
  void optional(const char* key, std::optional<std::string>& out) {
    if (const json* value = find(key, Expected::string, false)) out = value->get<std::string>();
  }
  void optional(const char* key, std::optional<double>& out) {
    if (const json* value = find(key, Expected::number, false)) out = value->get<double>();
  }
  void optional(const char* key, std::optional<bool>& out) {
    if (const json* value = find(key, Expected::boolean, false)) out = value->get<bool>();
  }

 private:
  // For path clips[1] and key start this gives clips[1].start; at the top level, the key alone.
  std::string memberPath(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

  // Returns null so that find() can record a problem and give no value in one statement.
  const json* fail(const char* key, const std::string& problem) {
    error_ = memberPath(key) + ": " + problem;
    return nullptr;
  }

  // Held by reference: the JSON object must outlive the reader and the pointers find() returns.
  const json& object_;
  std::string path_;
  std::string error_;
};

Result<ClipSpec> decodeClip(const json& value, const std::string& path) {
  // A lookup in anything but an object finds nothing, so without this test a clip given as a
  // string would be described as missing its "file".
  if (!value.is_object()) {
    return Error{ErrorKind::damaged, path + ": expected an object, found " + foundName(value)};
  }
  ClipSpec clip;
  MemberReader reader(value, path);
  reader.require("file", clip.file, Expected::path);
  reader.require("start", clip.start);
  reader.require("duration", clip.duration);
  reader.optional("speed", clip.speed);
  reader.optional("muted", clip.muted);
  reader.optional("volume", clip.volume);
  reader.optional("text", clip.text);
  reader.optional("textPosition", clip.textPosition);
  reader.optional("textSize", clip.textSize);
  reader.optional("textPlate", clip.textPlate);
  if (reader.failed()) return reader.problem();
  return clip;
}

}  // namespace

Result<ProjectSpec> decodeProject(std::string_view bytes) {
  // The JSON library reports some failures by throwing (memory above all);
  // they end here as a description like any other.
  try {
    CORVANA_TRY(document, parseJsonDocument(bytes));
    if (!document.is_object()) {
      return Error{ErrorKind::damaged, std::string("expected an object at the top level, found ") +
                                           foundName(document)};
    }

    ProjectSpec project;
    MemberReader reader(document, "");
    reader.require("output", project.output, Expected::path);
    if (const json* clips = reader.find("clips", Expected::array, true)) {
      project.clips.reserve(clips->size());
      for (std::size_t i = 0; i < clips->size(); ++i) {
        // A clip's problem ends decoding at once, before "transition" and the members after it are
        // read.
        CORVANA_TRY(clip, decodeClip((*clips)[i], "clips[" + std::to_string(i) + "]"));
        project.clips.push_back(std::move(clip));
      }
    }
    reader.optional("transition", project.transition);
    reader.optional("transitionDuration", project.transitionDuration);
    reader.optional("aspect", project.aspect);
    // Also covers a missing or mistyped "clips", which skips the loop and turns the optional reads
    // above into no-ops.
    if (reader.failed()) return reader.problem();
    return project;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler has to stand first, or running out of
    // memory would be reported as a damaged file.
    return Error{ErrorKind::outOfMemory, std::bad_alloc().what()};
  } catch (const std::exception& problem) {
    return Error{ErrorKind::damaged, problem.what()};
  }
}

}  // namespace corvana::render
