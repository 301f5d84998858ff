#include "Room.h"

namespace server {

bool IsBuiltInRoom(const std::string& name) {
    for (const char* builtIn : s_builtInRooms) {
        if (name == builtIn) {
            return true;
        }
    }
    return false;
}

}  // namespace server
