// Engine bring-up for programs that are not the engine: unit tests, fuzz targets and
// benchmarks. No test framework here, so fuzz targets can link it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Starts the memory, cvar and command services the way the common start-up does, without
// the filesystem, network or modules. Safe to call more than once per process.
void StartCoreServices();

// Stops everything the Start functions bring up and gives the memory back, so that the next
// Start begins from nothing, as in a new process.
void ResetCoreServices();

// StartCoreServices, then the hunk with `dedicated` set as given (the hunk's minimum size
// depends on it). Safe to call more than once per process.
void StartHunk(bool dedicated = true);

// StartHunk with a hunk of the given size, the module manager, and module files served
// from memory (PutModuleFile) instead of the filesystem. Safe to call more than once.
void StartModuleServices(int hunkMegs = 64);
void PutModuleFile(const std::string& path, std::vector<uint8_t> bytes);
void RemoveModuleFile(const std::string& path);
void ClearModuleFiles();

// Sends everything Com_Print says into a buffer that is thrown away, for the rest of the
// process: fuzzers and benchmarks must not drown in the engine's messages.
void DiscardPrints();

}  // namespace test
