// doorport.h - how the door opens, closes and hangs up the caller's line.
#pragma once

namespace qln {

struct Door;

void DoorOpenPort(Door& d);                 // after the door information file: COM port, speed
void DoorClosePort(Door& d, bool keepLines);  // keepLines: DTR and RTS stay on (child programs)
void DoorHangUp(Door& d);                   // drop DTR, wait, check carrier

}  // namespace qln
