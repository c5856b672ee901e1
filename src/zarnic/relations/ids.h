// zarnic/relations/ids.h - the id types of the rule database.
//
// Each numbers one kind of entity densely from 0 (see numeric_id.h). `Value`
// is the cell of every table row; `STALE` (all bits set) marks a stale row in
// its first column and fills deselected positions of lookup outputs.
#pragma once

#include "zarnic/relations/numeric_id.h"

namespace tovelin::zarnic {

ZARNIC_DEFINE_ID(Value);
ZARNIC_DEFINE_ID(ShardId);
ZARNIC_DEFINE_ID(RowId);
ZARNIC_DEFINE_ID_SHORT(ColumnId, "Col");
ZARNIC_DEFINE_ID(AtomId);
ZARNIC_DEFINE_ID_SHORT(Variable, "Var");
ZARNIC_DEFINE_ID(TableId);
ZARNIC_DEFINE_ID(ActionId);
ZARNIC_DEFINE_ID(CounterId);
ZARNIC_DEFINE_ID(ExternalFunctionId);
ZARNIC_DEFINE_ID(MatId);
ZARNIC_DEFINE_ID(LevelId);
ZARNIC_DEFINE_ID(BufferIndex);
ZARNIC_DEFINE_ID(ContainerValueId);
ZARNIC_DEFINE_ID(BaseValueId);
ZARNIC_DEFINE_ID(RuleId);

//! The all-ones Value: a stale row's first column.
inline constexpr Value STALE{0xFFFFFFFFu};

}  // namespace tovelin::zarnic
