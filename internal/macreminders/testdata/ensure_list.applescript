tell application "Reminders"
	if not (exists list "Work \"Q1\" \\ Plans") then
		make new list with properties {name:"Work \"Q1\" \\ Plans"}
	end if
end tell