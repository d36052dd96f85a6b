import { installBridge } from './bridge'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { useThemeStore } from './stores/theme'
import './styles/tokens.css'

installBridge(window as unknown as Parameters<typeof installBridge>[0])

const app = createApp(App)
app.use(createPinia())
useThemeStore().start()
app.mount('#app')
