await toList()
await shot.ready()
