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
// Ends the groups that a console which is gone recorded in this boot (a running console ends its
// own engines): a group still led by the very process recorded (pid and start time) running the
// recorded program is killed whole; of a group whose leader is gone, the members that started no
// earlier than the leader are killed one by one (helpers an engine started outlive it). A record
// goes once its group is empty, or when it is of another boot, damaged, or its id names another
// process now.
void EndLeftoverEngineGroups(std::string_view data_home);

}  // namespace tavoro::assistant
