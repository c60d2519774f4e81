// Random-access reading of archive bytes through an input file stream.
#include "base/archive_file.h"

#include "base/base_paths.h"
#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace {

// Entries stored back to back share one system call per buffer, and the buffer stays in the
// processor's cache while they are copied out; reads of a larger block go straight into the
// caller's memory. A larger buffer costs more on every seek, which refills it.
constexpr size_t kBufferSize = size_t{64} << 10;

}  // namespace

StreamArchiveFile::StreamArchiveFile() : m_buffer(new char[kBufferSize]) {
  m_stream.rdbuf()->pubsetbuf(m_buffer.get(), kBufferSize);
}

StreamArchiveFile::~StreamArchiveFile() = default;

bool StreamArchiveFile::open(const std::string& name) {
  FilePath path = PathService::get(kPathExecutableDir).append(name);
  if (!path.exists()) {
    LOG(WARNING) << "Could not find archive at " << path.str();
    path = PathService::get(kPathDataDir).append(name);
    if (!path.exists()) {
      LOG(WARNING) << "Could not find archive at " << path.str();
      return false;
    }
  }
  return open_path(path.str());
}

bool StreamArchiveFile::open_path(const std::string& path) {
  LOG(INFO) << "Found archive at " << path;
  m_stream.open(path, std::ios::in | std::ios::binary);
  if (!m_stream || !measure_length()) {
    LOG(WARNING) << "Could not open archive file at " << path;
    return false;
  }
  return true;
}

bool StreamArchiveFile::measure_length() {
  m_stream.seekg(0, std::ios::end);
  const std::streamoff end = m_stream.tellg();
  m_stream.seekg(0, std::ios::beg);
  if (end < 0 || !m_stream) {
    m_stream.setstate(std::ios::failbit);
    return false;
  }
  m_length = static_cast<uint64_t>(end);
  m_position = 0;
  return true;
}

bool StreamArchiveFile::good() const { return m_stream.is_open() && m_stream.good(); }

bool StreamArchiveFile::read(void* buffer, int count) {
  if (count < 0) {
    m_stream.setstate(std::ios::failbit);
    return false;
  }
  m_stream.read(static_cast<char*>(buffer), count);
  m_position += count;
  return good();
}

bool StreamArchiveFile::seek(int position) {
  if (position < 0) {
    m_stream.setstate(std::ios::failbit);
    return false;
  }
  // A seek drops the stream's buffer; staying put keeps the bytes already read ahead.
  if (position != m_position || !good()) {
    m_stream.seekg(position);
    m_position = position;
  }
  return good();
}

uint64_t StreamArchiveFile::length() const { return m_length; }
