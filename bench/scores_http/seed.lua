-- wrk script: posts players 0 ... 99,999 once each, in order, then stops. Run with one
-- thread (-t1) so that one counter numbers them; wrk itself runs to its -d (12 s in run.sh
-- is enough here: seeding takes about 7 s).
local players = 100000
local next = 0
local answered = 0

local function guid(i)
  return string.format("%08x-0000-4000-8000-%012d", (i * 2654435761) % 4294967296, i)
end

function request()
  local p = next
  next = next + 1
  if p >= players then
    p = players - 1
  end
  local body = string.format('{"UserId":"%s","UserName":"player %d","BestScore":%d.0,"Page":0}',
                             guid(p), p, (p * 7919) % 1000000)
  return wrk.format("POST", "/score", {["Content-Type"] = "application/json"}, body)
end

function response(status, headers, body)
  answered = answered + 1
  if answered >= players then
    wrk.thread:stop()
  end
end
