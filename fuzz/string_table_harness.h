// Set-up shared by the string-table fuzz targets: a table built over an empty asset archive,
// and language documents registered on the fly.
#pragma once

#include <string>

// The targets' libFuzzer start-up: silences logging, then builds the asset registry and the
// string table from an empty archive in a scratch executable directory, removed again once read.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Registers `bytes` as a raw file asset under a name no earlier call used
// ("l10n/fuzz<N>.json") and returns that name.
std::string register_document(const std::string& bytes);
