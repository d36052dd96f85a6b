tell application "Reminders"
	set listNames to name of every list
end tell
set AppleScript's text item delimiters to (ASCII character 31)
return listNames as text