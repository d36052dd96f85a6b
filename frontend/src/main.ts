import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { useThemeStore } from './stores/theme'
import './styles/tokens.css'

const app = createApp(App)
app.use(createPinia())
useThemeStore().start()
app.mount('#app')
