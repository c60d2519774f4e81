// CommandLine: building the argument list. The native string form here is the plain byte
// string, so the plain operations forward to their native twins unchanged.
#include "base/command_line.h"

void CommandLine::set_program(const FilePath& program) { m_program = program; }

void CommandLine::append_switch(const std::string& key) { m_arguments.push_back(key); }

void CommandLine::append_switch(const std::string& key, const std::string& value) {
  append_switch_native(key, value);
}

void CommandLine::append_switch_native(const std::string& key, const std::string& value) {
  m_arguments.push_back(key);
  m_arguments.push_back(value);
}

void CommandLine::append_argument(const std::string& arg) { append_argument_native(arg); }

void CommandLine::append_argument_native(const std::string& arg) { m_arguments.push_back(arg); }
