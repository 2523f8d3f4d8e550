/*
 * Peels a type down to its innermost element and, if that is a structure, walks the structures
 * nested in it breadth first, giving up at the first pointer member or repeated name.
 */
#include "types/contiguous_type.h"

#include <deque>
#include <string>
#include <unordered_set>

#include "ir/function.h"
#include "types/structure.h"
#include "types/utils.h"

namespace velk::types {

bool is_contiguous_type(const IType& type, const ::velk::Function& function) {
    const IType& inner = peel_to_innermost_element(type, -100);
    if (inner.type_id() == TypeID::Pointer) {
        return false;
    }
    // Peeling every pointer level must reach no further than peeling the outermost one.
    if (!(inner == peel_to_innermost_element(type, -1))) {
        return false;
    }
    if (inner.type_id() != TypeID::Structure) {
        return true;
    }

    std::deque<const Structure*> queue{static_cast<const Structure*>(&inner)};
    std::unordered_set<std::string> visited;
    while (!queue.empty()) {
        const Structure& structure = *queue.front();
        // The reference is to the structure type, not to the queue's slot, so it outlives the pop.
        queue.pop_front();
        // Names are recorded when taken from the queue, not when added: two members of the same
        // structure type queue it twice, and the second one ends the walk with false. This also
        // stops recursive definitions from looping.
        if (!visited.insert(structure.name()).second) {
            return false;
        }
        const StructureDefinition& definition = function.structure(structure.name());
        for (std::size_t i = 0; i < definition.num_members(); ++i) {
            const IType& member =
                definition.member_type(symcore::integer(static_cast<long long>(i)));
            if (member.type_id() == TypeID::Structure) {
                queue.push_back(static_cast<const Structure*>(&member));
            } else if (member.type_id() == TypeID::Pointer) {
                return false;
            }
        }
    }
    return true;
}

} // namespace velk::types
