// The Lua workloads of the memory pool benchmark, in two sets: five
// allocation-heavy scripts (the shapes a game's scripts allocate in) and the
// project's earlier benchmark workloads. Each chunk returns a checksum.
#include "memory_pool_workloads.h"

#include <string>

namespace PoolBench {

// Binary trees in both sets, at two sizes: the chunk starts with a line that
// sets maxdepth and iterationShift (fewer iterations per depth when negative).
const char* const kBinaryTrees = R"lua(
local function BottomUpTree(depth)
  if depth > 0 then
    depth = depth - 1
    local left, right = BottomUpTree(depth), BottomUpTree(depth)
    return { left, right }
  end
  return { }
end
local function ItemCheck(tree)
  if tree[1] then return 1 + ItemCheck(tree[1]) + ItemCheck(tree[2]) end
  return 1
end
local mindepth = 4
local check = ItemCheck(BottomUpTree(maxdepth + 1))
local longlived = BottomUpTree(maxdepth)
for depth = mindepth, maxdepth, 2 do
  for i = 1, 2 ^ (maxdepth - depth + mindepth + iterationShift) do
    check = check + ItemCheck(BottomUpTree(depth))
  end
end
return check + ItemCheck(longlived)
)lua";
// The prefix line and the template form one chunk, so the two locals are in scope below them. With
// 14 and -2, depth 4 runs 2^(14-4+4-2) = 4096 times and depth 14 runs 4 times. A tree of depth d
// has 2^(d+1)-1 tables, so each of the six depths builds about 2^17 of them. The tree built first,
// at depth 15, has 65535 tables, and the one kept alive through the loop has 32767.
const std::string kBinaryTreesLarge = std::string("local maxdepth, iterationShift = 14, -2\n") + kBinaryTrees;
// With 13 and 0 the loop visits depths 4 to 12, since 14 is past maxdepth: 8192 trees at depth 4
// and 32 at depth 12, about 2^18 tables at each of five depths. So this variant builds more tables
// in total than the large one, while its biggest trees are half the size. Both strings must stay
// above kWorkloads, which stores their c_str(): dynamic initialization within a file follows the
// order of definition.
const std::string kBinaryTreesSmall = std::string("local maxdepth, iterationShift = 13, 0\n") + kBinaryTrees;

// The entries borrow their text: literals last for the whole program, the two c_str() pointers
// only as long as the strings above. Because of those pointers the table is filled at start-up, so
// static initializers elsewhere must not read it. Slots such as i % 5000 + 1 make a ring: an
// object stays reachable until its slot is written again 5000 steps later, so frees trail
// allocations. Checksums can pass 32 bits: alloc/closures adds 2i + 4 for i up to 60000, giving
// 3600300000. Sums over pairs do not depend on its order.
const Workload kWorkloads[] = {
    {"empty", WorkloadSet::Startup, "return 0"},
    {"alloc/binary_trees", WorkloadSet::AllocationHeavy, kBinaryTreesLarge.c_str()},
    {"alloc/closures", WorkloadSet::AllocationHeavy, R"lua(
local function MakeAccount(balance)
  local history = {}
  local account = {}
  function account.deposit(v) balance = balance + v history[#history + 1] = v return balance end
  function account.withdraw(v) balance = balance - v return balance end
  function account.balance() return balance end
  return account
end
local function Compose(f, g) return function(x) return f(g(x)) end end
local kept, sum = {}, 0
for i = 1, 60000 do
  local a = MakeAccount(i)
  a.deposit(3) a.withdraw(1)
  local inc = function(x) return x + 1 end
  local twice = Compose(inc, inc)
  sum = sum + a.balance() + twice(i)
  kept[i % 5000 + 1] = a
end
return sum
)lua"},
    {"alloc/game_mix", WorkloadSet::AllocationHeavy, R"lua(
local function Vec(x, y) return { x = x, y = y } end
local entities, nextId, events, score = {}, 1, {}, 0
local function Spawn(frame)
  local id = nextId
  nextId = nextId + 1
  local e = { id = id, name = "enemy_" .. id, pos = Vec(id % 640, frame % 480),
              vel = Vec((id % 7) - 3, (id % 5) - 2), hp = 10 + id % 20, tags = { "mob", "ai" } }
  e.think = function(self, dt) self.pos = Vec(self.pos.x + self.vel.x * dt, self.pos.y + self.vel.y * dt) end
  entities[id] = e
end
for frame = 1, 800 do
  for _ = 1, 12 do Spawn(frame) end
  local hits = 0
  for id, e in pairs(entities) do
    e:think(0.016)
    if (e.pos.x + frame) % 13 < 1 then
      e.hp = e.hp - 5
      events[#events + 1] = { kind = "hit", target = id, text = string.format("hit %s for %d", e.name, 5) }
      hits = hits + 1
    end
    if e.hp <= 0 or (id + frame) % 97 == 0 then entities[id] = nil end
  end
  for i = 1, #events do score = score + #events[i].text end
  events = {}
  local path = {}
  for i = 1, 20 do path[i] = Vec(i, frame) end
  score = score + #path + hits
end
return score
)lua"},
    {"alloc/strings", WorkloadSet::AllocationHeavy, R"lua(
local n, lines = 0, {}
for i = 1, 40000 do
  local s = string.format("%05d:%s:%s", i, string.rep("ab", i % 9), tostring(i * 1.5))
  s = s:gsub("ab", "ba"):upper()
  local parts = {}
  for field in s:gmatch("[^:]+") do parts[#parts + 1] = field end
  lines[i % 3000 + 1] = table.concat(parts, ",") .. s:sub(2, 8)
  n = n + #lines[i % 3000 + 1]
end
local text = table.concat(lines, "\n")
for word in text:gmatch("%d+") do n = n + #word end
return n
)lua"},
    {"alloc/table_churn", WorkloadSet::AllocationHeavy, R"lua(
local ring, total = {}, 0
for round = 1, 1500 do
  local hash, array = {}, {}
  for i = 1, 200 do hash["key" .. (i % 150)] = i end
  for i = 1, 300 do array[i] = { i } end
  for i = 1, 300, 3 do array[i] = nil end
  for k, v in pairs(hash) do total = total + v end
  local grown = {}
  for i = 1, round % 64 + 1 do grown[#grown + 1] = i end
  ring[round % 200 + 1] = { hash = hash, array = array, grown = grown }
  total = total + #grown
end
return total
)lua"},
    {"bench/binary_trees", WorkloadSet::ProjectBench, kBinaryTreesSmall.c_str()},
    {"bench/string_building", WorkloadSet::ProjectBench, R"lua(
local words = {}
for i = 1, 256 do words[i] = string.char(97 + i % 26) .. string.rep("xy", i % 7) end
local n, parts, kept, lines = 0, {}, {}, 0
for i = 1, 80000 do
  parts[#parts + 1] = words[i % 256 + 1] .. "=" .. words[(i * 7) % 256 + 1] .. ";"
  if #parts == 16 then
    local line = table.concat(parts)
    lines = lines + 1
    n = n + #line:sub(5, 60) + #line:upper()
    kept[lines % 2000 + 1] = line
    parts = {}
  end
end
local grown = {}
for i = 1, 40000 do
  local slot = i % 1000 + 1
  local text = (grown[slot] or "") .. words[i % 256 + 1] .. words[(i * 3) % 256 + 1]
  grown[slot] = #text < 300 and text or nil
  n = n + #text
end
for _, s in pairs(kept) do n = n + #s end
return n
)lua"},
    {"bench/table_churn", WorkloadSet::ProjectBench, R"lua(
local keys = {}
for i = 1, 64 do keys[i] = "k" .. i end
local ring, total = {}, 0
for round = 1, 6000 do
  local hash, array = {}, {}
  for i = 1, 64 do hash[keys[i]] = i end
  for i = 1, 48 do array[i] = i end
  for i = 1, 64, 2 do hash[keys[i]] = nil end
  for _, v in pairs(hash) do total = total + v end
  ring[round % 1000 + 1] = { hash = hash, array = array, x = round }
  total = total + #array
end
return total
)lua"},
    {"bench/closures", WorkloadSet::ProjectBench, R"lua(
local function Counter(start)
  local n = start
  return function(d) n = n + d return n end
end
local ring, sum = {}, 0
for i = 1, 200000 do
  local counter = Counter(i)
  sum = sum + counter(1) + counter(2)
  local add = function(x) return x + i end
  sum = sum + add(i)
  ring[i % 20000 + 1] = counter
end
return sum
)lua"},
    {"bench/coroutines", WorkloadSet::ProjectBench, R"lua(
local function Producer(n)
  return coroutine.create(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end
local ring, sum = {}, 0
for i = 1, 20000 do
  local co = Producer(4)
  while true do
    local _, v = coroutine.resume(co)
    if coroutine.status(co) == "dead" then break end
    sum = sum + v
  end
  local waiting = Producer(1)
  coroutine.resume(waiting)
  ring[i % 2000 + 1] = waiting  -- suspended coroutines stay alive for a while
end
return sum
)lua"},
    // Large blocks that grow in place or by remapping under realloc: an
    // array part doubled up to 2^21 slots, Lua's concatenation buffer grown
    // by a string doubled up to 128 MB, and table.concat over a growing list.
    {"growth/tables_and_concat", WorkloadSet::Growth, R"lua(
local array = {}
for i = 1, 2 ^ 21 do array[i] = i end
local text = "abcdefgh"
for _ = 1, 24 do text = text .. text end
local parts, n = {}, 0
for i = 1, 20000 do
  parts[i] = string.rep("x", i % 50 + 1)
  if i % 1000 == 0 then n = n + #table.concat(parts) end
end
return #array + #text + n
)lua"},
};

// The count has to be computed here, where the initializer gives the array its size; the header
// declares it without a bound, so sizeof would not compile there. It follows the table by itself,
// now 12, when an entry is added or removed. Both constants are visible to other files only
// because the included header declares them extern first; a const at namespace scope is otherwise
// local to its file.
const std::size_t kWorkloadCount = sizeof kWorkloads / sizeof kWorkloads[0];

}  // namespace PoolBench
