-- Opens the session named by SESSION_FOLDER and SESSION_NAME in Ardour's headless Lua tool and
-- prints one line per track and region: where it lies, how long it is, its channels, its file and
-- whether the file is heard (its loudest sample).
local s = load_session(os.getenv("SESSION_FOLDER"), os.getenv("SESSION_NAME"))
if not s then
  print("NO SESSION")
  os.exit(1)
end
print("RATE " .. s:nominal_sample_rate())
for t in s:get_tracks():iter() do
  local track = t:to_track()
  print("TRACK " .. t:name() .. " muted=" .. tostring(t:muted()))
  for r in track:playlist():region_list():iter() do
    local audio = r:to_audioregion()
    print(string.format("REGION %s %d %d %d %.4f %s", t:name(), r:position():samples(), r:length():samples(),
                        audio:n_channels(), audio:maximum_amplitude(nil), r:source(0):to_filesource():path()))
  end
end
close_session()
