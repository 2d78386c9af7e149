#pragma once
// The controllers and access-control data of a site file: [Controller N.A]
// sections (Type, Doors, Readers, Inputs, Outputs, DoorType, Enabled; an
// Ethernet controller's IP, SubNetMask, Gateway and its six settings
// DelayTime, TmOutTime, MaxErrCount, PauseBeforeSending, MaxSendCount,
// SendUDPMode) and a
// [Config] section (TimeBlockN, AccessLevelN, HolidayN, Cards = a CSV file),
// handed to the driver through its public members; then the listing of
// controllers, doors, readers and device states.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "kavrin/interfaces.h"
#include "tarvo/ini_file.h"

namespace kavrinctl {

// True for the sections this part reads.
bool IsDeviceSection(const std::string& section);

// Reads every [Controller N.A] and [Config] section and hands them to the
// driver (ChangeQMDevices3, ChangeDoors2, ChangeReaders2, ChangeConfig).
// Throws std::runtime_error naming the section and key on a malformed value.
// Returns the controllers handed over.
std::vector<kavrin::TQMDeviceOpt3> LoadDevices(kavrin::ITarvoSCA& driver, const tarvo::IniFile& ini,
                                               const std::filesystem::path& site_file);

// Prints each controller of network `net` with its doors, readers and
// states; an Ethernet controller also with the address and settings `given`.
void PrintControllers(kavrin::ITarvoSCA& driver, kavrin::IQMNet& net, int16_t net_addr,
                      const std::vector<kavrin::TQMDeviceOpt3>& given);

}  // namespace kavrinctl
