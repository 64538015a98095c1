-- wrk script: POST /score over 100,000 seeded players (see seed.lua), half of them
-- posting a best that may be higher than the seeded one (page 0), half reading a random
-- page with a best of 0 (nothing to write).
local players = 100000

local function guid(i)
  return string.format("%08x-0000-4000-8000-%012d", (i * 2654435761) % 4294967296, i)
end

local function seeded(i)
  return (i * 7919) % 1000000
end

local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

function init(args)
  -- The same requests in every run: a fixed seed per thread.
  math.randomseed(1000 + (id or 0))
end

function request()
  local p = math.random(0, players - 1)
  local body
  if math.random() < 0.5 then
    body = string.format('{"UserId":"%s","UserName":"player %d","BestScore":%d.0,"Page":0}',
                         guid(p), p, seeded(p) + math.random(0, 4999))
  else
    body = string.format('{"UserId":"%s","UserName":"player %d","BestScore":0.0,"Page":%d}',
                         guid(p), p, math.random(0, players / 10 - 1))
  end
  return wrk.format("POST", "/score", {["Content-Type"] = "application/json"}, body)
end

function response(status, headers, body)
  if status ~= 200 then
    errors = (errors or 0) + 1
  end
end
