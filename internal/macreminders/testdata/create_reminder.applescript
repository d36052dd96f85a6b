tell application "Reminders"
	tell list "Work \"Q1\" \\ Plans"
		set r to make new reminder with properties {name:"Call \"Bob\" \\ re: ABCD", body:"first line
second \"quoted\" line", completed:false}
		return id of r
	end tell
end tell