/*
 * Picks one of three ways to write an output and hides the choice behind out_: straight to
 * standard output, a FIFO or a device; over an existing file in place; or into a replacement that
 * Commit puts under the final name. The constructor settles this once, and both Write forms then
 * go through out_. Platform errors are turned into OutputError or BrokenPipe on the way out.
 * SetPrologue has to come before the first Write or Commit, whichever sends it.
 */
#include "server/output_file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "server/errors.h"

namespace varkel {

namespace {

using platform::FileKind;

std::string Quoted(const std::string& path) { return path.empty() ? std::string("\"\"") : path; }

}  // namespace

OutputFile::OutputFile(const std::string& path)
    : name_(path == "-" ? "standard output" : platform::PrintableName(path)) {
  if (path.empty()) throw OutputError("cannot write output \"\": the file name is empty");
  try {
    if (path == "-") {
      direct_ = platform::File::Standard(platform::StandardStream::kOutput);
      direct_.EnlargePipeBuffer();
      standard_output_ = true;
      out_ = &direct_;
      return;
    }
    // The system resolves the name, links and all, as it does for `>`.
    const platform::OutputPlace place = platform::ResolveOutputPlace(path);
    const FileKind kind = place.kind;
    if (kind == FileKind::kDirectory) throw OutputError("cannot write output " + name_ + ": it is a directory");
    existed_ = kind != FileKind::kMissing;
    if (kind != FileKind::kRegular && kind != FileKind::kMissing) {
      direct_ = platform::File::OpenForWriting(place.path);
      direct_.EnlargePipeBuffer();
      out_ = &direct_;
      return;
    }
    // The shell's `>` would refuse such a file; replacing it would not.
    if (existed_)
      if (const std::string why = platform::WhyUserMayNotWrite(place.path); !why.empty())
        throw OutputError("cannot write output " + name_ + ": " + why);
    in_place_reason_ = platform::WhyNotReplaceable(place.path);
    if (!in_place_reason_.empty()) {
      direct_ = platform::File::OpenForOverwriting(place.path);
      out_ = &direct_;
      return;
    }
    replacement_ = platform::Replacement::Create(place.path);
    // Set only once the replacement exists, since direct() and Commit take it to mean that there
    // is a file to put in place.
    replacing_ = true;
    out_ = &replacement_.file();
  } catch (const platform::Error& e) {
    if (path == "-") throw OutputError("cannot write " + name_ + ": " + e.what());
    // A name that is there, a link the system would not follow maybe, is
    // written; any other is created.
    std::error_code error;
    // existed_ is still false when ResolveOutputPlace itself threw, hence the second look.
    // symlink_status examines the link and not its target, and the error_code form keeps a failure
    // here from hiding the first one.
    const bool taken = existed_ || std::filesystem::exists(std::filesystem::symlink_status(platform::Utf8Path(path), error));
    throw OutputError(std::string(taken ? "cannot write output " : "cannot create output ") + Quoted(name_) + ": " +
                      e.what());
  }
}

void OutputFile::Failed(const platform::Error& error) const {
  // Kept apart from other failures so that RunCommand can report a reader that stopped reading.
  if (error.kind() == platform::Error::Kind::kBrokenPipe) throw BrokenPipe();
  throw OutputError("cannot write " + name_ + ": " + error.what());
}

void OutputFile::Write(const void* data, size_t size) {
  const platform::ByteSpan piece{data, size};
  Write(std::span<const platform::ByteSpan>(&piece, 1));
}

void OutputFile::Write(std::span<const platform::ByteSpan> pieces) {
  try {
    if (!prologue_written_) {
      // Set before writing, so a failed first write does not send the prologue again on a later
      // call. Prologue and first pieces go out in one WriteAll.
      prologue_written_ = true;
      std::vector<platform::ByteSpan> all{{prologue_.data(), prologue_.size()}};
      all.insert(all.end(), pieces.begin(), pieces.end());
      out_->WriteAll(all);
      return;
    }
    out_->WriteAll(pieces);
  } catch (const platform::Error& e) {
    Failed(e);
  }
}

void OutputFile::Commit() {
  // A run with no frames has not written yet; the empty write sends the prologue alone, so the
  // output still gets its header.
  if (!prologue_written_) Write(nullptr, 0);
  if (!replacing_) return;
  try {
    replacement_.Commit();
  } catch (const platform::Error& e) {
    throw OutputError("cannot put the finished output in place as " + name_ + ": " + e.what());
  }
}

}  // namespace varkel
