// Release of the grids a component made itself.

#include "framework/exchange.h"

#include "framework/modelobject.h"

void ReleaseOwnGrids(modelobject& owner, std::vector<OwnGrid>& grids) {
    for (OwnGrid& g : grids) {
        if (owner.GridTable && g.Index > 0) owner.ReleaseGrid(g.Index);
        if (g.Stack) owner.free_matrix3d(g.Stack, 1, owner.NRows);
        if (g.Data) owner.free_matrix(g.Data, 1, owner.NRows, 1, owner.NCols);
    }
    grids.clear();
}
