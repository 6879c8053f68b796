// Running engines' process groups, recorded in the data home so that the next console ends the
// ones a killed console left behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tavoro::assistant {

// "<data home>/assistant/engine-groups".
std::string EngineGroupsDir(std::string_view data_home);
// Writes the record of a group that the engine `program` just started leading; failures are ignored
// (the run goes on unrecorded).
void RecordEngineGroup(std::string_view data_home, pid_t group, std::string_view program);
void ForgetEngineGroup(std::string_view data_home, pid_t group);
// Kills every recorded group whose leader is still the very process recorded (same boot, pid and
// start time) running the recorded program, unless the console that recorded it still runs (it
// ends its own engines); removes every other record.
void EndLeftoverEngineGroups(std::string_view data_home);

}  // namespace tavoro::assistant
