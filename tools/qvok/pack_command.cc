// qvok pack: files, and the regular files below folders, stored in an archive.
#include <ostream>

#include "base/archive_writer.h"
#include "base/base_string.h"
#include "qvok/commands.h"
#include "qvok/output_file.h"
#include "qvok/pack_inputs.h"
#include "qvok/path_error.h"

namespace {

// Pack's archive "-": the standard output.
class StreamOutput : public ArchiveOutput {
 public:
  explicit StreamOutput(std::ostream& out) : m_out(out) {}
  void write(const char* data, size_t size) override {
    if (!m_out.write(data, static_cast<std::streamsize>(size))) {
      throw PathError("-", "cannot write to the standard output");
    }
  }

 private:
  std::ostream& m_out;
};

// Where -v lists names: the standard output, unless the archive goes there.
std::ostream& listing(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  return invocation.operands[0] == "-" ? err : out;
}

uint64_t total_size(const std::vector<ArchiveSource>& sources) {
  uint64_t total = 0;
  for (const ArchiveSource& source : sources) total += source.expected_size;
  return total;
}

}  // namespace

// Status 1 when something inside a folder was skipped, as tar does with what it cannot store;
// the archive holds all the rest.
int pack(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& archive = invocation.operands[0];
  const bool to_stdout = archive == "-";
  if (to_stdout && invocation.streams->out_is_terminal) {
    throw PathError("-", "refusing to write an archive to a terminal");
  }
  std::unique_ptr<OutputFile> file =
      to_stdout ? nullptr : std::make_unique<OutputFile>(archive, invocation.force);
  PackWalk walk;
  walk.dereference = invocation.dereference;
  walk.left_out =
      file ? file->identities()
           : std::vector<FileIdentity>{regular_file_identity(invocation.streams->out_descriptor)};
  bool skipped = false;
  walk.warn = [&](const std::string& warning) {
    skipped = true;
    if (!invocation.quiet) err << "qvok: " << warning << '\n';
  };
  const std::vector<ArchiveSource> sources = pack_sources(
      invocation.directory, {invocation.operands.begin() + 1, invocation.operands.end()}, walk);
  if (invocation.verbose) {
    for (const ArchiveSource& source : sources) {
      listing(invocation, out, err) << escape_control_bytes(source.name) << '\n';
    }
  }
  StreamOutput stream(out);
  PackOptions options;
  options.compression =
      invocation.store ? ArchiveCompression::kStore : ArchiveCompression::kWhenSmaller;
  options.threads = invocation.threads;
  {
    const std::unique_ptr<ProgressLine> line =
        progress_line(invocation, err, "packed", total_size(sources));
    if (line) {
      options.on_progress = [&line](const PackProgress& progress) {
        line->update(progress.bytes_done);
      };
    }
    write_archive(sources, options, file ? static_cast<ArchiveOutput&>(*file) : stream);
  }
  if (file) file->commit();
  return skipped ? 1 : 0;
}
