// main.cpp - quilon, the offline-mail door.
#include "door/session/startup.h"
#include "door/session/watch.h"

int main(int argc, char** argv) {
  if (qln::IsWatchCommand(argc, argv)) return qln::WatchMain(argc, argv);
  return qln::DoorMain(argc, argv);
}
